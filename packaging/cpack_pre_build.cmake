# Run by cpack on the staged tree, just before it is packed. Folders made
# while staging got their modes through this user's umask: set them as
# Debian wants them. (The modes of the package's own members, which cpack
# writes itself, still follow the umask: two builds that are to give the
# same bytes need the same umask.)
file(GLOB_RECURSE staged_folders LIST_DIRECTORIES true
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged_folders)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
