# Where BuiltInWorkflows.cpp finds the example workflows: the staged copy in
# `build_folder` for an executable of that folder, the installed one beside
# bin/ otherwise. A source file's properties belong to the directory that sets
# them, so each project that compiles the file calls this.
include(GNUInstallDirs)
function(tarq_locate_built_in_workflows source build_folder)
    file(RELATIVE_PATH from_binaries ${CMAKE_INSTALL_FULL_BINDIR}
        ${CMAKE_INSTALL_FULL_DATADIR}/tarq/workflow/Examples)
    set_source_files_properties(${source} PROPERTIES COMPILE_DEFINITIONS
        "TARQ_BUILD_FOLDER=\"${build_folder}\";TARQ_EXAMPLES_FROM_BINARIES=\"${from_binaries}\"")
endfunction()
