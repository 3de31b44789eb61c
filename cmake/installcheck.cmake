# cmake -DBUILD=DIR -DPREFIX=DIR -P installcheck.cmake: installs the build
# into a fresh PREFIX, checks that every file lands where it belongs and
# that the installed program prints its 72-byte usage text with status 0.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed with ${status}")
endif()
foreach(file bin/framvik_export share/man/man1/framvik_export.1
             share/doc/framvik_export/README.md share/doc/framvik_export/LICENSE)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/framvik_export WORKING_DIRECTORY ${PREFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE usage)
string(LENGTH "${usage}" length)
if(NOT status EQUAL 0 OR NOT length EQUAL 72)
  message(FATAL_ERROR "the installed program gave status ${status} and ${length} bytes:\n${usage}")
endif()
file(REMOVE_RECURSE ${PREFIX})
