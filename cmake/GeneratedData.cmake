# Data made at build time by our own generators (trained models, tables).
#
#   vantrel_generated_data(<output files...> GENERATED_BY <add_custom_command arguments...>)
#
# is add_custom_command(OUTPUT <outputs> <arguments>), unless VANTREL_DATA_FROM names another
# build tree of the same sources: the outputs are then copied from the same places in that tree
# (made here when that tree has none there).
# scripts/test points the sanitizer tree at the plain one, since the generators are
# deterministic and under the sanitizers a training run only takes several times longer.
set(VANTREL_DATA_FROM "" CACHE PATH "Build tree whose generated data this tree copies")

function(vantrel_generated_data)
  set(outputs)
  set(steps)
  set(seen_keyword FALSE)
  foreach(arg IN LISTS ARGN)
    if(seen_keyword)
      list(APPEND steps "${arg}")
    elseif(arg STREQUAL "GENERATED_BY")
      set(seen_keyword TRUE)
    else()
      list(APPEND outputs "${arg}")
    endif()
  endforeach()
  if(NOT outputs OR NOT seen_keyword)
    message(FATAL_ERROR "vantrel_generated_data(<outputs...> GENERATED_BY <command...>)")
  endif()
  set(copies)
  set(sources)
  foreach(out IN LISTS outputs)
    file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${out})
    set(source ${VANTREL_DATA_FROM}/${rel})
    # Data the other tree does not have (it predates the data or its folder) is made here.
    if(NOT VANTREL_DATA_FROM OR NOT EXISTS ${source})
      add_custom_command(OUTPUT ${outputs} ${steps})
      return()
    endif()
    get_filename_component(folder ${out} DIRECTORY)
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                       COMMAND ${CMAKE_COMMAND} -E copy ${source} ${out})
    list(APPEND sources ${source})
  endforeach()
  add_custom_command(OUTPUT ${outputs} ${copies} DEPENDS ${sources}
                     COMMENT "Copying generated data from ${VANTREL_DATA_FROM}")
endfunction()
