# Runs real_window_host for one language: cmake -DEMULATOR=... -DHOST=...
# -DMODULE=... -DLANGUAGES=... -DLANGUAGE=0409 -DSCREENSHOTS=... -P this file.
#
# Under wine (EMULATOR set) the program needs an X display. Wine leaves
# window frames and the placing of top-level windows to a window manager,
# which a bare X server (Xvfb) has not: frames stay undrawn, and every window
# that hides waits a second or two for a manager that never answers. So the
# program is set to have wine manage its windows itself and draw their
# frames and captions (the pictures then show the titles). Paths go to the
# program as Windows paths (wine's Z: is the Unix root).
if(EMULATOR)
  if("$ENV{DISPLAY}" STREQUAL "")
    message(FATAL_ERROR
      "The RealWindow tests show real windows and need an X display, but DISPLAY is not set. "
      "Run ctest under: xvfb-run -a -s \"-screen 0 1280x1024x24\"")
  endif()
  foreach(setting Managed Decorated)
    execute_process(
      COMMAND ${EMULATOR} reg add
        "HKCU\\Software\\Wine\\AppDefaults\\real_window_host.exe\\X11 Driver"
        /v ${setting} /d N /f
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(WARNING "wine keeps ${setting}=Y for real_window_host (reg add gave ${rc})")
    endif()
  endforeach()
  foreach(path MODULE LANGUAGES SCREENSHOTS)
    string(REPLACE "/" "\\" ${path} "Z:${${path}}")
  endforeach()
endif()

execute_process(
  COMMAND ${EMULATOR} ${HOST}
    "--module=${MODULE}" "--languages=${LANGUAGES}" "--language=${LANGUAGE}"
    "--screenshots=${SCREENSHOTS}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "real_window_host (${LANGUAGE}) failed: ${rc}")
endif()
