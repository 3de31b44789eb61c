# What makes a Windows program of this build more than its code. Every
# 32-bit x86 program is large-address-aware: 4 GiB of address space on a
# 64-bit Windows in place of 2. framvik_windows_program(TARGET) gives the
# tool its resources: the application manifest and the version resource,
# the version being the project's.
enable_language(RC)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_link_options(-Wl,--large-address-aware)
endif()

function(framvik_windows_program target)
  set(manifest ${PROJECT_SOURCE_DIR}/platform/win32/framvik_export.manifest)
  # FILEVERSION takes four numbers; the project's version may give fewer.
  set(numbers)
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND numbers 0)
    else()
      list(APPEND numbers ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  list(JOIN numbers "," versioncommas)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/platform/win32/framvik_export.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The manifest is read by the resource compiler, which CMake does not scan.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${manifest})
endfunction()
