# penlore_embed(<target> <symbol> <file>): links the bytes of <file> into <target> as the
# hidden symbols penlore_data_<symbol> and penlore_data_<symbol>_end (see EmbeddedData.h).
enable_language(ASM)
function(penlore_embed target symbol file)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/embed/${symbol}.S)
  file(WRITE ${source}.in
"    .section .rodata.penlore_data_${symbol},\"a\",@progbits
    .balign 4
    .globl penlore_data_${symbol}
    .hidden penlore_data_${symbol}
penlore_data_${symbol}:
    .incbin \"${file}\"
    .globl penlore_data_${symbol}_end
    .hidden penlore_data_${symbol}_end
penlore_data_${symbol}_end:
    .section .note.GNU-stack,\"\",@progbits
")
  configure_file(${source}.in ${source} COPYONLY)
  set_source_files_properties(${source} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${source})
endfunction()
