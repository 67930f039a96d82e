// Each document's steps of the whole round (copy the user dictionary,
// patch the copy, put it in place of the one ATOK8 loads, keeping the
// original) and of a later round (words added from the copy's backup),
// played on a model of the folder, round after round: every command must
// work, the copy put in place must be patched, and no step of any round
// may touch the kept original, ATOK8YOU.ORG.
//
// A document's commands are the lines of its examples that begin with a
// prompt ("A:\ATOK8>", "C:\>", "$ "), with roff's \- read as - and
// redirections left out. The first round runs from the first command of
// the document's section up to the command that copies MYDICT.DIC to
// ATOK8YOU.DIC; a later round from the command that copies MYDICT.BAK to
// MYDICT.DIC up to the next such copy to ATOK8YOU.DIC. What lies between
// them (other examples) is not played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/quoted_texts.h"

namespace {

struct Document {
  const char* name;
  const char* path;
  // The line that starts the section with the steps, and the prefix of
  // any line that starts the next section.
  const char* section;
  const char* next_section;
  // The Windows guide starts from MYDICT.DIC brought from the MS-DOS
  // machine, the words registered in it there.
  bool starts_with_the_copy;
};

void PrintTo(const Document& document, std::ostream* out) {
  *out << document.name;
}

const Document DOCUMENTS[] = {
    {"Readme", KANAWARP_README, "## MS-DOS (PC-98 and DOS/V)", "## ", false},
    {"EnglishManPage", KANAWARP_MAN_DIR "/man1/kanawarp.1", ".SH EXAMPLES",
     ".SH ", false},
    {"JapaneseManPage", KANAWARP_MAN_DIR "/ja/man1/kanawarp.1", ".SH 例",
     ".SH ", false},
    {"MsDosGuide", KANAWARP_GUIDE_DIR "/guide-msdos.txt", "■ 使い方", "■",
     false},
    {"WindowsGuide", KANAWARP_GUIDE_DIR "/guide-windows.txt", "■ 使い方",
     "■", true},
};

std::string upper(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

// The words of each command of the document's section, in order.
std::vector<std::vector<std::string>> commands(const Document& document) {
  const std::regex prompt("^ *(?:[A-Za-z]:\\\\[^>]*> ?|\\$ )(.+)$");
  std::vector<std::vector<std::string>> found;
  bool inside = false;
  for (std::string line : document_lines(document.path)) {
    if (line == document.section) {
      inside = true;
      continue;
    }
    if (inside && line.rfind(document.next_section, 0) == 0) break;
    std::smatch match;
    if (!inside || !std::regex_match(line, match, prompt)) continue;
    std::string command = match[1];
    for (size_t at = command.find("\\-"); at != std::string::npos;
         at = command.find("\\-", at)) {
      command.erase(at, 1);
    }
    std::istringstream words(command);
    std::vector<std::string> command_words;
    for (std::string word; words >> word;) {
      // A redirection changes nothing the model keeps.
      if (word.find('>') == std::string::npos) command_words.push_back(word);
    }
    found.push_back(command_words);
  }
  EXPECT_FALSE(found.empty()) << "no commands in " << document.path;
  return found;
}

// The folder: each name (in upper case, as DOS keeps them) with what it
// holds, "original" for the user dictionary as ATOK8 came with it and
// "patched " before what a patch was run on.
using Folder = std::map<std::string, std::string>;

bool is_copy(const std::vector<std::string>& words, const std::string& from,
             const std::string& to) {
  const std::string verb = upper(words[0]);
  return (verb == "COPY" || verb == "CP") && words.size() >= 3 &&
         upper(words[words.size() - 2]) == from &&
         upper(words.back()) == to;
}

// Plays one command; adds a failure for a command that fails or that the
// model does not know.
void play(const std::vector<std::string>& words, Folder* folder,
          const std::string& where) {
  std::string verb = upper(words[0]);
  verb = verb.substr(verb.find_last_of("\\/") + 1);
  std::vector<std::string> names;
  std::vector<std::string> options;
  for (size_t i = 1; i < words.size(); ++i) {
    (words[i][0] == '-' || words[i][0] == '/' ? options : names)
        .push_back(upper(words[i]));
  }
  const std::string command = where + ": " + [&] {
    std::string joined;
    for (const std::string& word : words) joined += word + " ";
    return joined;
  }();
  auto has = [&](const std::string& name) { return folder->count(name) > 0; };
  if (verb == "CD" || verb == "ECHO" || verb == "IF" ||
      ((verb == "DIR" || verb == "LS") && names.empty())) {
    return;
  }
  if (verb == "DIR" || verb == "LS") {
    for (const std::string& name : names) {
      EXPECT_TRUE(has(name)) << command << "lists no " << name;
    }
  } else if (verb == "KANAWARP" && names.size() == 1) {
    const std::string& name = names[0];
    ASSERT_TRUE(has(name)) << command << "finds no dictionary";
    ASSERT_EQ((*folder)[name].rfind("patched ", 0), std::string::npos)
        << command << "is refused: the dictionary is patched already";
    const std::string backup = name.substr(0, name.rfind('.')) + ".BAK";
    (*folder)[backup] = (*folder)[name];
    (*folder)[name] = "patched " + (*folder)[name];
  } else if ((verb == "COPY" || verb == "CP") && names.size() == 2) {
    ASSERT_TRUE(has(names[0])) << command << "has nothing to copy";
    (*folder)[names[1]] = (*folder)[names[0]];
  } else if ((verb == "REN" || verb == "MV") && names.size() == 2) {
    const bool keeps_what_is_there =
        verb == "REN" ||
        std::find(options.begin(), options.end(), "-N") != options.end();
    ASSERT_TRUE(has(names[0])) << command << "has nothing to rename";
    if (has(names[1])) {
      // REN refuses a name that is taken; mv -n leaves both as they are.
      ASSERT_TRUE(keeps_what_is_there)
          << command << "replaces " << names[1];
      ASSERT_EQ(verb, "MV") << command << "fails: " << names[1] << " exists";
      return;
    }
    (*folder)[names[1]] = (*folder)[names[0]];
    folder->erase(names[0]);
  } else {
    ADD_FAILURE() << command << "is no command the model knows";
  }
}

class Workflow : public testing::TestWithParam<Document> {};

TEST_P(Workflow, NoRoundTouchesTheKeptOriginal) {
  const std::vector<std::vector<std::string>> all = commands(GetParam());
  // The rounds: the first up to its copy to ATOK8YOU.DIC, a later one
  // from the copy of the backup up to its own copy to ATOK8YOU.DIC.
  std::vector<std::vector<std::string>> first;
  std::vector<std::vector<std::string>> later;
  size_t at = 0;
  for (; at < all.size(); ++at) {
    first.push_back(all[at]);
    if (is_copy(all[at], "MYDICT.DIC", "ATOK8YOU.DIC")) break;
  }
  ASSERT_LT(at, all.size()) << "the first round puts no copy in place";
  while (at < all.size() && !is_copy(all[at], "MYDICT.BAK", "MYDICT.DIC")) {
    ++at;
  }
  ASSERT_LT(at, all.size()) << "no later round starts from MYDICT.BAK";
  for (; at < all.size(); ++at) {
    later.push_back(all[at]);
    if (is_copy(all[at], "MYDICT.DIC", "ATOK8YOU.DIC")) break;
  }
  ASSERT_LT(at, all.size()) << "the later round puts no copy in place";

  Folder folder = {{"ATOK8YOU.DIC", "original"}};
  if (GetParam().starts_with_the_copy) folder["MYDICT.DIC"] = "original";
  for (int round = 1; round <= 3; ++round) {
    const std::string where =
        GetParam().path + std::string(round == 1 ? ", first round"
                                                 : ", later round");
    for (const std::vector<std::string>& words : round == 1 ? first : later) {
      ASSERT_NO_FATAL_FAILURE(play(words, &folder, where));
    }
    EXPECT_EQ(folder["ATOK8YOU.ORG"], "original") << where;
    EXPECT_EQ(folder["ATOK8YOU.DIC"], "patched original") << where;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDocument, Workflow, testing::ValuesIn(DOCUMENTS),
                         [](const testing::TestParamInfo<Document>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
