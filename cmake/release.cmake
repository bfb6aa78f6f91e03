# The executable we ship (preset windows-release): stripped, and the same
# bytes whoever builds it, in whatever folder, whenever, as long as the
# toolchain packages have the same versions (README, "Release build").
if(NOT WIN32)
  message(FATAL_ERROR "KORVANTA_RELEASE is for the Windows build; use the windows-release preset")
endif()

# No link time in the PE header (and so no checksum that changes with it).
add_link_options(-Wl,--no-insert-timestamp)
# No symbol table or debug sections: 2.6 MB would shrink to about 1.2 MB, and
# nothing of the build folder's name is left in the file.
add_link_options(-s)
# Should a path still reach the code (__FILE__ in a header), it is the same
# relative one from every folder. The last matching map wins, so the build
# folder, usually inside the sources, comes second.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
