/*
 * Keeps a small file system in memory for tests and records what a power cut at any moment would
 * leave of it. Paths map to shared nodes twice, once as the tree stands now and once as the last
 * folder sync left it, and a node likewise holds its bytes now, its durable bytes and the changes
 * pending between them. Writes and time stamps add pending changes, a file sync settles them, and
 * only a folder sync settles names. Platform operations pass through one gate that counts and logs
 * them and makes the chosen one fail. A backup goes from creation through writing and syncing to a
 * commit or a discard, and the crash visitors build the states a cut could leave from the two maps
 * and the pending lists.
 */
#include "tests/support/fake_platform.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace fake {

namespace {

using platform::AccessMode;
using platform::FileHandle;
using platform::FileTime;
using platform::OpenMode;

// One write bit of owner, group or others is enough, as the fake has no users to tell apart: 0644
// & 0222 is not 0, while 0444 & 0222 is 0 and so read-only.
constexpr unsigned WRITE_BITS = 0222;

// Gives "a" for "a/x.dic" and an empty string for "x.dic", so bare names share one folder. Folder
// syncs compare these strings, so a path must be spelt alike throughout.
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Which of `count` changes a power cut keeps, for each state tried: every
// subset of a few changes; of many, the prefixes, each one alone and each
// set that lacks one.
std::vector<std::vector<bool>> kept_subsets(size_t count) {
  // Eight changes give 256 subsets. Nine would give 512, but the selection below tries 10 prefixes
  // and 2 * 9 others, 28 sets in all, some of them equal.
  constexpr size_t EVERY_SUBSET_UP_TO = 8;
  std::vector<std::vector<bool>> subsets;
  if (count <= EVERY_SUBSET_UP_TO) {
    // With no changes the loop still runs once, for mask 0, so a settled file yields one empty
    // subset and its state is visited.
    for (uint32_t mask = 0; mask < (uint32_t{1} << count); ++mask) {
      std::vector<bool> kept(count);
      // Bit i stands for change i: mask 5 of three changes keeps changes 0 and 2 and loses change
      // 1.
      for (size_t i = 0; i < count; ++i) kept[i] = (mask >> i & 1) != 0;
      subsets.push_back(std::move(kept));
    }
    return subsets;
  }
  // The bound is inclusive, so both the state with nothing kept and the state with everything kept
  // are among the prefixes.
  for (size_t prefix = 0; prefix <= count; ++prefix) {
    std::vector<bool> kept(count);
    for (size_t i = 0; i < prefix; ++i) kept[i] = true;
    subsets.push_back(std::move(kept));
  }
  for (size_t one = 0; one < count; ++one) {
    std::vector<bool> alone(count, false);
    alone[one] = true;
    subsets.push_back(std::move(alone));
    std::vector<bool> lacking(count, true);
    lacking[one] = false;
    subsets.push_back(std::move(lacking));
  }
  return subsets;
}

// The state a power cut leaves when it keeps the `kept` pending changes;
// `scratch` holds the bytes unless they are the durable ones.
CrashState state_with(const Node& node, const std::vector<bool>& kept,
                      Bytes* scratch) {
  // The state points at bytes it does not own, in the node or in the scratch buffer. It is good
  // only until the node changes or the scratch is filled again.
  CrashState state{true, &node.durable_bytes, node.durable_time};
  if (std::find(kept.begin(), kept.end(), true) == kept.end()) return state;
  *scratch = node.durable_bytes;
  state.bytes = scratch;
  // Changes are replayed in the order they were made, so where two kept writes overlap the later
  // one wins.
  for (size_t i = 0; i < node.pending.size(); ++i) {
    if (!kept[i]) continue;
    const PendingChange& change = node.pending[i];
    switch (change.kind) {
      case PendingChange::write:
        // A kept write may lie beyond a lost one. With 10 durable bytes and a kept write of 5 at
        // offset 20, the file grows to 25 and bytes 10 to 19 read as zeros.
        if (scratch->size() < change.offset + change.bytes.size()) {
          scratch->resize(change.offset + change.bytes.size(), 0);
        }
        std::copy(change.bytes.begin(), change.bytes.end(),
                  scratch->begin() + static_cast<ptrdiff_t>(change.offset));
        break;
      case PendingChange::truncate:
        // For a truncation the offset field holds the new length.
        scratch->resize(change.offset);
        break;
      // A stamp touches no bytes; its time is taken below, as for the other kinds.
      case PendingChange::stamp:
        break;
    }
    // The time left in the end is that of the last kept change, even when changes between were
    // lost.
    state.time = change.time;
  }
  return state;
}

// A write is pending in pieces that do not cross a sector boundary.
void add_pending_write(Node& node, uint64_t offset, const unsigned char* bytes,
                       size_t size) {
  while (size > 0) {
    // The first piece runs up to the next boundary. Were a sector 512 bytes, 600 bytes at offset
    // 500 would become pieces of 12, 512 and 76, each of which a power cut may keep or lose alone.
    size_t piece = static_cast<size_t>(
        std::min<uint64_t>(size, SECTOR_SIZE - offset % SECTOR_SIZE));
    PendingChange change;
    change.kind = PendingChange::write;
    change.offset = offset;
    change.bytes.assign(bytes, bytes + piece);
    // The time is taken from the node, so the caller must stamp the node before it records the
    // write.
    change.time = node.time;
    node.pending.push_back(std::move(change));
    offset += piece;
    bytes += piece;
    size -= piece;
  }
}

// Settles bytes and time only. Whether a name leads to the node after a cut is decided by the
// durable names, which a folder sync updates.
void make_durable(Node& node) {
  node.durable_bytes = node.bytes;
  node.durable_time = node.time;
  node.pending.clear();
}

}  // namespace

// Copies the settings listed and both name maps, but not the open handles, the operation log and
// count, the output or the hook. A fail_at set on the copy therefore counts from the copy's own
// first operation, and no change to the copy reaches the source.
FakePlatform::FakePlatform(const FakePlatform& other)
    : platform::Platform(),
      capacity(other.capacity),
      report_free_bytes(other.report_free_bytes),
      reported_free_bytes(other.reported_free_bytes),
      copies_inside(other.copies_inside),
      inside_copy_end(other.inside_copy_end),
      inside_copy_piece(other.inside_copy_piece),
      writes_need_locks(other.writes_need_locks),
      makes_unnamed_files(other.makes_unnamed_files),
      records_short_by(other.records_short_by),
      reads_end_at(other.reads_end_at),
      drops_file_time(other.drops_file_time),
      commit_plays(other.commit_plays),
      fail_at(other.fail_at),
      failure(other.failure),
      short_read_size(other.short_read_size),
      interrupted_lock_taken(other.interrupted_lock_taken),
      clock_(other.clock_) {
  // One node may be reached by several names and from both maps. Remembering its copy keeps it one
  // node in the new tree. Otherwise hard links would come apart, and every name would look changed
  // since its last folder sync.
  std::map<const Node*, std::shared_ptr<Node>> copies;
  auto copy_of = [&](const std::shared_ptr<Node>& node) {
    auto& copy = copies[node.get()];
    if (!copy) copy = std::make_shared<Node>(*node);
    return copy;
  };
  for (const auto& [path, node] : other.tree_) tree_[path] = copy_of(node);
  for (const auto& [path, node] : other.durable_names_) {
    durable_names_[path] = copy_of(node);
  }
}

// The same node goes into both maps with its bytes already durable, so a file added by a test
// survives a power cut with no sync.
void FakePlatform::add_file(const std::string& path, Bytes bytes, unsigned mode,
                            FileTime time) {
  auto node = std::make_shared<Node>();
  node->bytes = std::move(bytes);
  node->mode = mode;
  node->time = time;
  node->durable_bytes = node->bytes;
  node->durable_time = time;
  tree_[path] = node;
  durable_names_[path] = node;
}

void FakePlatform::add_directory(const std::string& path, unsigned mode) {
  auto node = std::make_shared<Node>();
  node->kind = NodeKind::directory;
  node->mode = mode;
  tree_[path] = node;
  durable_names_[path] = node;
}

void FakePlatform::add_fifo(const std::string& path) {
  auto node = std::make_shared<Node>();
  node->kind = NodeKind::fifo;
  tree_[path] = node;
  durable_names_[path] = node;
}

void FakePlatform::add_hard_link(const std::string& path,
                                 const std::string& existing) {
  // Both names share one node: a write through either shows through the other, and each reports
  // two links. A name that does not exist throws here.
  tree_[path] = tree_.at(existing);
  durable_names_[path] = tree_[path];
}

void FakePlatform::add_symbolic_link(const std::string& path,
                                     const std::string& target) {
  auto node = std::make_shared<Node>();
  node->kind = NodeKind::symbolic_link;
  // The target is kept as the node's bytes and is never resolved. access_path treats the link as
  // out of reach, and the open calls refuse it because it is no regular file.
  node->bytes.assign(target.begin(), target.end());
  node->durable_bytes = node->bytes;
  node->mode = 0777;
  tree_[path] = node;
  durable_names_[path] = node;
}

bool FakePlatform::exists(const std::string& path) const {
  return tree_.count(path) != 0;
}

const Node& FakePlatform::node(const std::string& path) const {
  return *tree_.at(path);
}

const Bytes& FakePlatform::bytes_of(const std::string& path) const {
  return tree_.at(path)->bytes;
}

// The least that survives: names as their folders were last synced, with every pending change
// lost. The two visitors below cover the states in which more was kept.
std::map<std::string, Bytes> FakePlatform::crash() const {
  std::map<std::string, Bytes> survivors;
  for (const auto& [path, node] : durable_names_) {
    if (node->kind == NodeKind::regular) survivors[path] = node->durable_bytes;
  }
  return survivors;
}

std::shared_ptr<Node> FakePlatform::durable_entry(
    const std::string& path) const {
  auto found = durable_names_.find(path);
  return found == durable_names_.end() ? nullptr : found->second;
}

// Visits the states of one path and stops at the first visit that returns false, which is then the
// result. True means that each visited state was accepted.
bool FakePlatform::for_each_crash_state(
    const std::string& path,
    const std::function<bool(const CrashState&)>& visit) const {
  auto visit_states = [&](const Node* node) {
    if (node == nullptr || node->kind != NodeKind::regular) {
      // A missing name, or one that is no regular file, counts as one default state, so the
      // visitor is also asked about the file's absence.
      return visit(CrashState{});
    }
    // One buffer serves all subsets, so the visitor must copy the bytes if it wants them after it
    // returns.
    Bytes scratch;
    for (const std::vector<bool>& kept : kept_subsets(node->pending.size())) {
      if (!visit(state_with(*node, kept, &scratch))) return false;
    }
    return true;
  };
  // The name stands for what its folder last made durable, or for what it
  // stands for now: a rename is one step, so never for anything else.
  const Node* then = durable_entry(path).get();
  auto found = tree_.find(path);
  const Node* now = found == tree_.end() ? nullptr : found->second.get();
  if (!visit_states(then)) return false;
  // When the name still leads to the same node, a second round would only repeat the first. After
  // a commit whose folder is not synced, the old backup's states are followed by the new one's.
  return now == then || visit_states(now);
}

// Builds whole file systems instead of states of one file: each choice of old or new for the
// changed names, with the pending changes all lost or all kept. Three changed names and some
// pending writes give 8 * 2 = 16 states. The mask has 32 bits, so fewer than 32 names may have
// changed.
bool FakePlatform::for_each_power_cut(
    const std::function<bool(FakePlatform&)>& visit) const {
  std::vector<std::string> changed;
  for (const auto& [path, node] : tree_) {
    if (durable_entry(path) != node) changed.push_back(path);
  }
  // Names that were removed since the last sync are no longer in the tree, so the loop above
  // cannot find them.
  for (const auto& [path, node] : durable_names_) {
    if (tree_.count(path) == 0) changed.push_back(path);
  }
  const bool any_pending = std::any_of(
      tree_.begin(), tree_.end(),
      [](const auto& entry) { return !entry.second->pending.empty(); });
  for (uint32_t names = 0; names < (uint32_t{1} << changed.size()); ++names) {
    for (bool changes_kept : {false, true}) {
      if (changes_kept && !any_pending) break;
      // The visitor gets its own deep copy, on which it may run the program again without
      // disturbing the next state.
      FakePlatform state(*this);
      // The failure set for the run that was cut off must not strike in the run that follows it.
      state.fail_at = 0;
      state.paths_written.clear();
      for (size_t i = 0; i < changed.size(); ++i) {
        // A set bit takes the name back to its durable meaning. With two changed names and mask 2,
        // the first stays as it is and the second goes back.
        if ((names >> i & 1) == 0) continue;  // as it is now
        auto durable = state.durable_names_.find(changed[i]);
        if (durable == state.durable_names_.end()) {
          // A name that was never made durable is gone after the cut.
          state.tree_.erase(changed[i]);
        } else {
          state.tree_[changed[i]] = durable->second;
        }
      }
      for (auto& [path, node] : state.tree_) {
        if (!changes_kept) {
          // The durable bytes must be restored before make_durable runs, as that copies the
          // current bytes over them. With the changes kept, the current bytes stay as they are.
          node->bytes = node->durable_bytes;
          node->time = node->durable_time;
        }
        make_durable(*node);
      }
      // After a restart whatever is on the disk is durable, so the visited state begins with no
      // changed names and nothing pending.
      state.durable_names_ = state.tree_;
      if (!visit(state)) return false;
    }
  }
  return true;
}

std::vector<std::string> FakePlatform::paths() const {
  std::vector<std::string> all;
  for (const auto& entry : tree_) all.push_back(entry.first);
  return all;
}

uint64_t FakePlatform::used_bytes() const {
  std::set<const Node*> counted;
  uint64_t used = 0;
  auto count = [&](const Node* node) {
    // The set lets a node with several names count once, as hard links share their room.
    if (counted.insert(node).second) used += node->bytes.size();
  };
  for (const auto& entry : tree_) count(entry.second.get());
  // A backup file with no name takes room too.
  for (const OpenFile& file : handles_) {
    if (file.open && file.unnamed) count(file.node.get());
  }
  return used;
}

// These are the operations in which a short_count failure does something other than a plain
// failure: it moves part of the bytes, or makes them durable and still reports an error.
bool FakePlatform::moves_bytes(const std::string& operation) {
  // The log line may carry the path after the name.
  const std::string name = operation.substr(0, operation.find(' '));
  return name == "read_file" || name == "write_file" ||
         name == "copy_file_data" || name == "sync_file" ||
         name == "close_file";
}

int FakePlatform::open_handle_count() const {
  return static_cast<int>(
      std::count_if(handles_.begin(), handles_.end(),
                    [](const OpenFile& file) { return file.open; }));
}

// The gate in front of the operations. The count starts at 1, so operation n is operations[n - 1],
// and a fail_at of 0 means no failure. The hook runs before the count goes up and before the
// operation acts, so changes it makes to the files are seen by the operation.
bool FakePlatform::fails(const char* operation, const std::string& detail) {
  if (before_operation) before_operation(*this);
  ++operation_count;
  operations.push_back(detail.empty() ? std::string(operation)
                                      : std::string(operation) + " " + detail);
  // The interrupt is only noted here; the operation itself goes on.
  if (interrupt_at != 0 && operation_count == interrupt_at) {
    interrupt_noted = true;
  }
  if (fail_at == 0 || operation_count != fail_at) return false;
  if (failure == FailureKind::disk_full) {
    // Another program takes the last free byte; this operation itself
    // goes ahead.
    capacity = used_bytes();
    report_free_bytes = false;
    return false;
  }
  return true;
}

// Turns a handle into its table entry. Closed entries stay in the table and their numbers are not
// used again, so a late use is caught here. It aborts instead of returning an error, which a test
// could take for an injected failure. The pointer is good only until new_handle adds an entry,
// which may move the table.
FakePlatform::OpenFile* FakePlatform::handle(FileHandle file) {
  if (file.value < 0 || static_cast<size_t>(file.value) >= handles_.size() ||
      !handles_[static_cast<size_t>(file.value)].open) {
    // A stage used a handle it never opened or had closed already.
    std::fprintf(stderr, "fake platform: handle %lld is not open\n",
                 static_cast<long long>(file.value));
    std::abort();
  }
  return &handles_[static_cast<size_t>(file.value)];
}

// The lock belongs to the node and not to the path, so a second hard link to a locked file counts
// as locked too. Closing the handle ends it, as only open entries are looked at.
bool FakePlatform::is_locked(const Node* node) const {
  return std::any_of(handles_.begin(), handles_.end(), [&](const OpenFile& f) {
    // A backup file is the run's own, as if locked, until it is committed.
    return f.open && (f.lock || f.source != nullptr) && f.node.get() == node;
  });
}

void FakePlatform::check_may_change(const Node* node,
                                    const std::string& path) const {
  if (!writes_need_locks || is_locked(node)) return;
  std::fprintf(stderr, "fake platform: %s changed without its lock\n",
               path.c_str());
  std::abort();
}

void FakePlatform::check_not_locked(const Node* node,
                                    const std::string& path) const {
  if (!is_locked(node)) return;
  // On a real system this lock would wait for the run's own.
  std::fprintf(stderr, "fake platform: %s locked a second time\n",
               path.c_str());
  std::abort();
}

FileHandle FakePlatform::new_handle(std::shared_ptr<Node> node,
                                    const std::string& path, bool readable,
                                    bool writable) {
  // Opening for writing already counts as touching the path, even if no byte is written later.
  if (writable) paths_written.insert(path);
  OpenFile open;
  open.node = std::move(node);
  open.path = path;
  open.readable = readable;
  open.writable = writable;
  open.open = true;
  handles_.push_back(std::move(open));
  // The handle's value is the index of the entry just added.
  return FileHandle{static_cast<intptr_t>(handles_.size() - 1)};
}

int FakePlatform::access_path(const char* path, AccessMode mode) {
  if (fails("access_path", path)) return 1;
  auto found = tree_.find(path);
  // A link is followed, and the fake follows none.
  if (found == tree_.end() || found->second->kind == NodeKind::symbolic_link) {
    return 1;
  }
  const Node& node = *found->second;
  switch (mode) {
    case AccessMode::exists:
      return 0;
    case AccessMode::write:
      return (node.mode & WRITE_BITS) != 0 ? 0 : 1;
    case AccessMode::read:
      return (node.mode & 0444) != 0 ? 0 : 1;
  }
  return 1;
}

namespace {

// A null node gives cleared facts, which is how a missing name is told. The node's address serves
// as the file index, so two names of one node show the same identity. The link count is left to
// the callers, as it takes a search of the tree.
void facts_of(const std::shared_ptr<Node>& node, platform::FileFacts* facts) {
  *facts = platform::FileFacts{};
  if (!node) return;
  switch (node->kind) {
    case NodeKind::regular:
      facts->kind = platform::NameKind::regular;
      break;
    case NodeKind::directory:
      facts->kind = platform::NameKind::directory;
      break;
    case NodeKind::fifo:
      facts->kind = platform::NameKind::other;
      break;
    case NodeKind::symbolic_link:
      facts->kind = platform::NameKind::link;
      break;
  }
  facts->identity.known = true;
  facts->identity.volume = 1;
  facts->identity.index = reinterpret_cast<uintptr_t>(node.get());
  facts->length = node->bytes.size();
  facts->read_only = (node->mode & WRITE_BITS) == 0;
  // One user, the run's: it may write what is not read-only.
  facts->writable = !facts->read_only;
}

}  // namespace

void FakePlatform::redirect_standard_stream(FileHandle stream,
                                            const std::string& path) {
  // The stream shares the file's node, so look_at_file on the stream gives the same identity as
  // look_at_name on the path.
  standard_streams_[stream.value] = tree_.at(path);
}

// A missing name is an answer and not an error: it returns 0 with cleared facts. Only an injected
// failure returns -1.
int FakePlatform::look_at_name(const char* path, platform::FileFacts* facts) {
  if (fails("look_at_name", path)) return -1;
  auto found = tree_.find(path);
  facts_of(found == tree_.end() ? nullptr : found->second, facts);
  if (found != tree_.end()) facts->links = links_of(found->second.get());
  // A folder the test did not add stands for itself, as long as it holds
  // something.
  const std::string folder = std::string(path) + "/";
  // The map is sorted, so the first key not below "a/" is a file in folder "a" if there is one.
  // With "a/x.dic" stored, a look at "a" finds it and the prefix matches; "ab/x.dic" would not
  // match.
  auto after = tree_.lower_bound(folder);
  if (found == tree_.end() && after != tree_.end() &&
      after->first.compare(0, folder.size(), folder) == 0) {
    facts->kind = platform::NameKind::directory;
  }
  return 0;
}

int FakePlatform::look_at_file(FileHandle file, platform::FileFacts* facts) {
  // The standard streams are sorted out before handle() is called, as they are not entries of the
  // table and would abort there.
  if (file == platform::STANDARD_INPUT || file == platform::STANDARD_OUTPUT ||
      file == platform::STANDARD_ERROR) {
    if (fails("look_at_file", "standard stream")) return -1;
    auto found = standard_streams_.find(file.value);
    if (found == standard_streams_.end()) {
      // A terminal.
      *facts = platform::FileFacts{};
      facts->kind = platform::NameKind::other;
      return 0;
    }
    facts_of(found->second, facts);
    facts->links = links_of(found->second.get());
    return 0;
  }
  OpenFile* open = handle(file);
  if (fails("look_at_file")) return -1;
  facts_of(open->node, facts);
  // A file with no name yet has none; POSIX counts 0 for it.
  facts->links = open->node ? links_of(open->node.get()) : 0;
  return 0;
}

int FakePlatform::open_file(const char* path, OpenMode mode, FileHandle* file) {
  if (fails("open_file", path)) return -1;
  auto found = tree_.find(path);
  if (found == tree_.end() || found->second->kind != NodeKind::regular) {
    return -1;
  }
  const bool update = mode == OpenMode::update;
  if ((found->second->mode & 0444) == 0) return -1;
  if (update && (found->second->mode & WRITE_BITS) == 0) return -1;
  *file = new_handle(found->second, path, true, update);
  return 0;
}

int FakePlatform::open_locked_file(const char* path, FileHandle* file) {
  if (fails("open_locked_file", path) || wait_cut()) return -1;
  auto found = tree_.find(path);
  if (found == tree_.end() || found->second->kind != NodeKind::regular ||
      (found->second->mode & 0444) == 0 ||
      (found->second->mode & WRITE_BITS) == 0) {
    return -1;
  }
  // Reached only when the open would succeed, so a file that cannot be opened gives an error and
  // not an abort.
  check_not_locked(found->second.get(), path);
  *file = new_handle(found->second, path, true, true);
  // The mark goes on the table entry, so the lock lasts as long as this handle stays open.
  handles_[static_cast<size_t>(file->value)].lock = true;
  return 0;
}

void FakePlatform::rename_over(const std::string& from, const std::string& to) {
  // Only the current tree changes, so a power cut may still undo the rename until the folder is
  // synced. The two names must differ, or the second step would remove the file.
  tree_[to] = tree_.at(from);
  tree_.erase(from);
}

void FakePlatform::truncate_by_another_program(const std::string& path,
                                               size_t size) {
  Node& file = *tree_.at(path);
  if (file.bytes.size() > size) file.bytes.resize(size);
  // The other program's cut counts as durable at once. Pending writes are dropped, as replaying
  // them could make the file grow again.
  file.durable_bytes = file.bytes;
  file.pending.clear();
}

void FakePlatform::remove_name(const std::string& path) {
  // Only the name goes; open handles still hold the node and its bytes. The path counts as written
  // only if the name was there.
  if (tree_.erase(path) != 0) paths_written.insert(path);
}

uint64_t FakePlatform::links_of(const Node* node) const {
  uint64_t links = 0;
  for (const auto& [path, named] : tree_) {
    if (named.get() == node) ++links;
  }
  return links;
}

// A free name may be used, and so may a regular file other than the source. Nodes are compared, so
// a hard link to the source is refused under whatever name it has.
bool FakePlatform::may_touch(const std::string& path,
                             const Node* source) const {
  auto found = tree_.find(path);
  if (found == tree_.end()) return true;
  return found->second->kind == NodeKind::regular &&
         found->second.get() != source;
}

int FakePlatform::create_backup_file(const char* path, const char* partial_path,
                                     FileHandle source, FileHandle* file) {
  // The node is held by its own pointer and not through the table entry, which may move when
  // new_handle adds the backup.
  std::shared_ptr<Node> source_node = handle(source)->node;
  if (fails("create_backup_file", path)) return -1;
  // The folder first, whose names the commit makes durable: one that
  // cannot be opened fails the backup before anything changes.
  if (look_at_folder_of(path) != 0) return -1;
  // Whether the old backup may be replaced and a left-over taken away is
  // the backup stage's to judge; like the real systems, the fake only
  // never opens what is no regular file, nor the dictionary, whose lock
  // the run holds, at the left-over's name.
  (void)path;
  if (!may_touch(partial_path, source_node.get())) return -1;
  // What a run that was cut off left goes first; the system takes its lock
  // for that, which in a fake of one program is always free.
  remove_name(partial_path);
  auto node = std::make_shared<Node>();
  node->mode = source_node->mode;
  node->time = FileTime{clock_++, 0};
  // Without a name the node lives only through its handle, and it is gone when that is discarded.
  if (!makes_unnamed_files) tree_[partial_path] = node;
  *file = new_handle(node, partial_path, false, true);
  OpenFile& open = handles_[static_cast<size_t>(file->value)];
  // A source that is not null marks the handle as a backup in progress, which is_locked treats as
  // locked. That lets its writes pass check_may_change.
  open.source = source_node.get();
  open.unnamed = makes_unnamed_files;
  // The folder is that of the final path, since its sync is what makes the committed name durable.
  open.folder = directory_of(path);
  return 0;
}

int FakePlatform::recorded_backup_file(FileHandle file, uint64_t* length,
                                       FileTime* time) {
  OpenFile* open = handle(file);
  if (fails("recorded_backup_file")) return -1;
  Node& node = *open->node;
  if (records_short_by != 0) {
    // With 1000 bytes and 10 to lose, 990 stay; with only 4 bytes the result is 0 and does not
    // wrap. The durable bytes are cut as well, and each call cuts again.
    const size_t kept = node.bytes.size() > records_short_by
                            ? node.bytes.size() - records_short_by
                            : 0;
    node.bytes.resize(kept);
    if (node.durable_bytes.size() > kept) node.durable_bytes.resize(kept);
  }
  *length = node.bytes.size();
  *time = node.time;
  return 0;
}

// Puts the backup in place in the way the test chose. Apart from the renaming case, the call can
// return 0 although the right file is not at the path, so a caller learns of it only by looking.
int FakePlatform::commit_backup_file(FileHandle file, const char* path) {
  OpenFile* open = handle(file);
  if (fails("commit_backup_file", path)) return -1;
  // The wait for another run's hold on the old backup opens it: neither
  // what is no regular file nor the dictionary is.
  if (!may_touch(path, open->source)) return -1;
  // A file with no name is linked in at the partial backup's name first;
  // then the name moves to `path`, replacing the old backup in one step.
  // Until the folder is synced a power cut leaves each name as it was.
  switch (commit_plays) {
    case CommitPlays::renames:
      paths_written.insert(open->path);
      remove_name(open->path);
      // The tree now names the new node, while the durable names still hold the old backup until
      // the sync at the end.
      tree_[path] = open->node;
      break;
    case CommitPlays::does_nothing:
      break;
    case CommitPlays::leaves_another_file: {
      paths_written.insert(open->path);
      remove_name(open->path);
      // The copy has the same bytes but is another node, so only a comparison of identity tells it
      // from the file that was written.
      auto other = std::make_shared<Node>(*open->node);
      tree_[path] = other;
      break;
    }
    case CommitPlays::leaves_short_file:
      paths_written.insert(open->path);
      remove_name(open->path);
      // The last byte goes from the current bytes while the identity stays, so here only the
      // length or the contents tell.
      if (!open->node->bytes.empty()) open->node->bytes.pop_back();
      tree_[path] = open->node;
      break;
  }
  paths_written.insert(path);
  // The handle is closed from here on, whatever the sync returns. The committed mark lets
  // discard_backup_file still accept it, and the pointer kept for that does not hold the node
  // alive.
  open->open = false;
  open->committed = true;
  open->put_in_place = open->node;
  open->node.reset();
  // The new name is durable once its folder is synced; a sync that fails
  // fails the commit with the backup in place.
  return sync_folder(open->folder);
}

// Takes a backup that is still open, or one that was committed but not found in its place. The
// table is read directly for the second, as handle() would abort on a closed entry.
void FakePlatform::discard_backup_file(FileHandle file) {
  if (file.value >= 0 && static_cast<size_t>(file.value) < handles_.size() &&
      handles_[static_cast<size_t>(file.value)].committed) {
    // Put in place and not found there: the partial name goes only where
    // it still names the file.
    OpenFile& committed = handles_[static_cast<size_t>(file.value)];
    const std::shared_ptr<Node> node = committed.put_in_place.lock();
    const std::string folder = committed.folder;
    // The mark is cleared, so a second discard of the same handle ends in the abort.
    committed.committed = false;
    if (!fails("discard_backup_file", committed.path)) {
      auto found = tree_.find(committed.path);
      if (found != tree_.end() && found->second == node) {
        remove_name(committed.path);
      }
    }
    (void)sync_folder(folder);
    return;
  }
  OpenFile* open = handle(file);
  const std::string partial = open->path;
  const std::string folder = open->folder;
  const bool unnamed = open->unnamed;
  open->open = false;
  open->node.reset();
  // A folder that cannot be changed (made read-only under the run) keeps
  // the name; the next run takes it away.
  if (!fails("discard_backup_file", partial) && !unnamed) {
    remove_name(partial);
  }
  // The run has failed already: a failed sync adds nothing.
  (void)sync_folder(folder);
}

int FakePlatform::seek_file(FileHandle file, uint64_t offset) {
  OpenFile* open = handle(file);
  if (fails("seek_file")) return -1;
  // No bound is checked: a read from beyond the end returns 0.
  open->position = offset;
  return 0;
}

int64_t FakePlatform::read_file(FileHandle file, void* buffer, size_t size) {
  OpenFile* open = handle(file);
  if (!open->readable) return -1;
  const bool failing = fails("read_file");
  if (failing && !short_count()) return -1;
  const Bytes& bytes = open->node->bytes;
  // The end may be set earlier than the file's real length, so that reads stop early while the
  // length reported stays the same.
  const uint64_t end = std::min<uint64_t>(bytes.size(), reads_end_at);
  // The comparison comes first because the values are unsigned, and a position past the end would
  // wrap to a huge count.
  uint64_t available = open->position < end ? end - open->position : 0;
  size_t count = static_cast<size_t>(std::min<uint64_t>(size, available));
  // Short, but never 0 where bytes remain: that would mean the end.
  if (failing && short_read_size != 0) {
    // Of 12 bytes available, a set size of 5 gives 5. With no size set the branch below gives 6,
    // and a single byte stays whole.
    count = std::min(count, short_read_size);
  } else if (failing && count > 1) {
    count /= 2;
  }
  // With nothing to copy, the position may lie beyond the buffer, so no pointer is formed from it.
  if (count > 0) {
    std::memcpy(buffer, bytes.data() + open->position, count);
  }
  open->position += count;
  return static_cast<int64_t>(count);
}

int64_t FakePlatform::write_file(FileHandle file, const void* buffer,
                                 size_t size) {
  OpenFile* open = handle(file);
  if (!open->writable) return -1;
  // The lock is checked before the gate, so an unlocked write aborts even where a failure was to
  // be injected.
  check_may_change(open->node.get(), open->path);
  const bool failing = fails("write_file");
  if (failing && !short_count()) return -1;
  return store_bytes(open, static_cast<const unsigned char*>(buffer), size,
                     failing);
}

platform::CopyResult FakePlatform::copy_file_data(FileHandle source,
                                                  FileHandle destination,
                                                  size_t size) {
  using platform::CopyResult;
  using platform::CopyStatus;
  constexpr CopyResult FAILED{CopyStatus::failed, 0};
  OpenFile* from = handle(source);
  OpenFile* to = handle(destination);
  check_may_change(to->node.get(), to->path);
  const bool failing = fails("copy_file_data");
  if (failing && !short_count()) return FAILED;
  // Neither position has moved at this point, so the caller can go on with plain reads and writes
  // from the same place.
  if (!copies_inside) return CopyResult{CopyStatus::not_supported, 0};
  if (!from->readable || !to->writable) return FAILED;
  const Bytes& bytes = from->node->bytes;
  const uint64_t end = std::min(
      {static_cast<uint64_t>(bytes.size()), inside_copy_end, reads_end_at});
  const uint64_t available = from->position < end ? end - from->position : 0;
  size_t count = static_cast<size_t>(std::min<uint64_t>(size, available));
  if (inside_copy_piece != 0) count = std::min(count, inside_copy_piece);
  // Success with 0 bytes tells the caller that the source is at its end.
  if (count == 0) return CopyResult{CopyStatus::copied, 0};
  const auto first = bytes.begin() + static_cast<ptrdiff_t>(from->position);
  // The bytes are copied out first because both handles may lead to one node, whose buffer can
  // move when store_bytes makes it grow.
  const Bytes chunk(first, first + static_cast<ptrdiff_t>(count));
  const int64_t stored = store_bytes(to, chunk.data(), count, failing);
  if (stored < 0) return FAILED;
  // The source moves on by what was stored and not by what was read, so after a short copy the
  // next one carries on without a gap.
  from->position += static_cast<uint64_t>(stored);
  return CopyResult{CopyStatus::copied, static_cast<uint64_t>(stored)};
}

// Shared by plain writes and inside copies: it limits the count to the room left, then halves it
// for a short write, and records the result as pending.
int64_t FakePlatform::store_bytes(OpenFile* open, const unsigned char* buffer,
                                  size_t size, bool failing) {
  Bytes& bytes = open->node->bytes;
  uint64_t end = open->position + size;
  size_t count = size;
  if (end > bytes.size()) {
    // The drive fills up: only what fits is written.
    uint64_t growth = end - bytes.size();
    uint64_t room = capacity > used_bytes() ? capacity - used_bytes() : 0;
    // Only growth needs room. A write of 30 at position 90 of a 100-byte file grows it by 20; with
    // 5 bytes free the count drops by 15 to 15, and the file ends at 105.
    if (growth > room) count -= static_cast<size_t>(growth - room);
  }
  if (failing) count /= 2;
  // Storing nothing is an error unless nothing was asked for. An empty write returns 0 and leaves
  // the time alone.
  if (count == 0) return size == 0 ? 0 : -1;
  if (open->position + count > bytes.size()) {
    bytes.resize(static_cast<size_t>(open->position + count), 0);
  }
  std::memcpy(bytes.data() + open->position, buffer, count);
  // The new time must be set before the write is recorded, as add_pending_write copies it from the
  // node. The clock goes up with each write, so later writes have later times.
  open->node->time = FileTime{clock_++, 0};
  add_pending_write(*open->node, open->position, buffer, count);
  open->position += count;
  return static_cast<int64_t>(count);
}

int FakePlatform::sync_file(FileHandle file) {
  OpenFile* open = handle(file);
  const bool failing = fails("sync_file");
  if (failing && !short_count()) return -1;
  // In the short_count case the bytes do reach the disk and the error is still reported. A plain
  // failure leaves them pending.
  make_durable(*open->node);
  return failing ? -1 : 0;
}

int FakePlatform::close_file(FileHandle file) {
  OpenFile* open = handle(file);
  // The node is taken out of the entry first, so it stays reachable for the durable step below
  // after the handle is closed.
  std::shared_ptr<Node> node = std::move(open->node);
  // The handle is gone whether or not the close reports an error.
  open->open = false;
  const bool failing = fails("close_file");
  // A close alone makes nothing durable. Only this failure does, and it reports an error all the
  // same.
  if (failing && short_count()) make_durable(*node);
  return failing ? -1 : 0;
}

int FakePlatform::file_length(FileHandle file, uint64_t* length) {
  OpenFile* open = handle(file);
  if (fails("file_length")) return -1;
  *length = open->node->bytes.size();
  return 0;
}

int FakePlatform::free_bytes_beside(const char* path, FileHandle beside,
                                    uint64_t* bytes) {
  // Called only for its check: it aborts if the handle is not open.
  handle(beside);
  // Asked of the folder, as POSIX asks it.
  if (look_at_folder_of(path) != 0 || fails("free_bytes_beside")) return -1;
  // The preset figure may differ from the real room, as writes are still held to the capacity.
  if (report_free_bytes) {
    *bytes = reported_free_bytes;
  } else {
    uint64_t used = used_bytes();
    *bytes = capacity > used ? capacity - used : 0;
  }
  return 0;
}

int FakePlatform::get_file_time(FileHandle file, FileTime* time) {
  OpenFile* open = handle(file);
  if (fails("get_file_time")) return -1;
  *time = open->node->time;
  return 0;
}

int FakePlatform::set_file_time(FileHandle file, FileTime time) {
  OpenFile* open = handle(file);
  check_may_change(open->node.get(), open->path);
  if (fails("set_file_time")) return -1;
  // Reports success and changes nothing, so only reading the time back shows that it was not kept.
  if (drops_file_time) return 0;
  open->node->time = time;
  PendingChange stamp;
  stamp.kind = PendingChange::stamp;
  stamp.time = time;
  // The stamp waits like a write: a power cut before the next file sync may lose it.
  open->node->pending.push_back(std::move(stamp));
  return 0;
}

int FakePlatform::look_at_folder_of(const char* path) {
  // Logged under its own name and counted, so a caller that looks at the folder first uses up two
  // operations, and each can be made to fail.
  if (fails("open_folder", path)) return -1;
  // A folder the test did not add stands for itself.
  auto found = tree_.find(directory_of(path));
  return found == tree_.end() || found->second->kind == NodeKind::directory
             ? 0
             : -1;
}

int FakePlatform::open_folder_of(const char* path, FileHandle* directory) {
  if (look_at_folder_of(path) != 0) return -1;
  const std::string folder = directory_of(path);
  auto found = tree_.find(folder);
  std::shared_ptr<Node> node;
  if (found == tree_.end()) {
    // A folder that the test did not add gets a node held only by this handle; the tree is left as
    // it was.
    node = std::make_shared<Node>();
    node->kind = NodeKind::directory;
  } else {
    node = found->second;
  }
  *directory = new_handle(std::move(node), folder, true, false);
  return 0;
}

int FakePlatform::sync_open_folder(FileHandle directory) {
  OpenFile* open = handle(directory);
  if (open->node->kind != NodeKind::directory) {
    std::fprintf(stderr, "fake platform: %s synced as a folder\n",
                 open->path.c_str());
    std::abort();
  }
  // The handle's path is already the folder, so it is passed on as it is and not through
  // directory_of.
  return sync_folder(open->path);
}

// Makes the folder's names durable, but not the bytes behind them, which need sync_file. Only
// names directly inside count: syncing "a" leaves "a/b/x.dic" alone, as its folder is "a/b".
int FakePlatform::sync_folder(const std::string& folder) {
  if (fails("sync_folder", folder)) return -1;
  // The folder's old durable names are all dropped before the current ones are added. Adding alone
  // would let removed names come back after a power cut.
  for (auto name = durable_names_.begin(); name != durable_names_.end();) {
    name = directory_of(name->first) == folder ? durable_names_.erase(name)
                                               : std::next(name);
  }
  for (const auto& [name, node] : tree_) {
    if (directory_of(name) == folder) durable_names_[name] = node;
  }
  return 0;
}

void FakePlatform::write_output(platform::OutputStream stream,
                                const platform::OutputText& output) {
  std::string text(output.bytes, output.size);
  if (stream == platform::OutputStream::standard_error) {
    if (interrupt_at_error_output) interrupt_noted = true;
    // Only the first error output sets the count, so it tells how many operations had begun before
    // the program first complained.
    if (operations_before_error_output == NO_ERROR_OUTPUT) {
      operations_before_error_output = operation_count;
    }
  }
  if (output.path_size != 0) {
    marked_paths.push_back(
        MarkedPath{text.substr(output.path_start, output.path_size),
                   output.path_encoding});
  }
  if (stream == platform::OutputStream::standard_output) {
    standard_output += text;
  } else {
    standard_error += text;
  }
  // Writes in a row to one stream are joined: "a" and "b" to the output and then "c" to the error
  // stream give two entries, "ab" and "c". The list shows the order between the streams, not the
  // number of calls.
  if (!stream_writes.empty() && stream_writes.back().stream == stream) {
    stream_writes.back().text += text;
  } else {
    stream_writes.push_back(StreamWrite{stream, text});
  }
}

}  // namespace fake
