# ccache when it is installed, decided at configure time rather than by the
# caller, so that the first configure after the dependencies are installed
# already uses it and a later one changes no compile command. A launcher given
# on the command line (also an empty one, for none) wins.
find_program(TARQ_CCACHE ccache)
foreach(language C CXX)
    if(TARQ_CCACHE AND NOT DEFINED CMAKE_${language}_COMPILER_LAUNCHER)
        set(CMAKE_${language}_COMPILER_LAUNCHER ${TARQ_CCACHE})
    endif()
endforeach()
