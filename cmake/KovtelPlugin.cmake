# A part of the program loaded on first use: a Qt plugin `name` (a shared library without a
# prefix) built beside the program from one source and its metadata, linking `library`.
function(kovtel_add_plugin name source metadata library)
    add_library(${name} MODULE ${source} ${metadata})
    target_link_libraries(${name} PRIVATE ${library})
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/app
        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/app)
endfunction()
