# [DESTDIR=...] cmake -DQB_MANIFEST=<build>/install_manifest.txt -P uninstall.cmake
# Removes every file the last install wrote, as listed, below DESTDIR as the install was
# (the manifest holds the paths without it), and no folder: bin/ and share/ are shared with
# everything else installed there.
if(NOT EXISTS "${QB_MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${QB_MANIFEST} is missing (run the install first)")
endif()
file(STRINGS "${QB_MANIFEST}" files)
foreach(listed IN LISTS files)
  set(f "$ENV{DESTDIR}${listed}")
  if(IS_SYMLINK "${f}" OR EXISTS "${f}")
    message(STATUS "Removing ${f}")
    file(REMOVE "${f}")
    if(IS_SYMLINK "${f}" OR EXISTS "${f}")
      message(FATAL_ERROR "could not remove ${f}")
    endif()
  else()
    message(STATUS "Already gone: ${f}")
  endif()
endforeach()
