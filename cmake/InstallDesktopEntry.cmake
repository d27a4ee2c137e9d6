# Run at install time: writes the desktop entry with the installed program's
# absolute path, in the prefix given to the install, so that the entry starts
# the program where that prefix's bin folder is not on the session's PATH.
# Expects TARQ_DESKTOP_TEMPLATE, TARQ_DESKTOP_STAGE, TARQ_BINDIR and TARQ_DATADIR.
set(bindir "${TARQ_BINDIR}")
if(NOT IS_ABSOLUTE "${bindir}")
    set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
endif()
set(program "${bindir}/tarq")
set(TARQ_DESKTOP_EXEC "${program}")
if(program MATCHES "[^A-Za-z0-9/._+,:@=-]")
    # Quoted as the Exec key reads its arguments: ", `, $ and \ escaped inside
    # the quotes, then \ escaped again as in every string of the entry.
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${program}")
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    set(TARQ_DESKTOP_EXEC "\"${quoted}\"")
endif()
string(REPLACE "%" "%%" TARQ_DESKTOP_EXEC "${TARQ_DESKTOP_EXEC}")
configure_file("${TARQ_DESKTOP_TEMPLATE}" "${TARQ_DESKTOP_STAGE}" @ONLY)
set(applications "${TARQ_DATADIR}")
if(NOT IS_ABSOLUTE "${applications}")
    set(applications "${CMAKE_INSTALL_PREFIX}/${applications}")
endif()
file(INSTALL DESTINATION "${applications}/applications" TYPE FILE FILES "${TARQ_DESKTOP_STAGE}")
