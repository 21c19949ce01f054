cmake_minimum_required(VERSION 3.25)
# Checks the export and import tables of the Windows libraries with objdump:
#   cmake -DOBJDUMP=... -DMODULE=KQUSTGSAV_RST.dll -DIMGENGINE=IMGENGINE.dll
#         -DFIRMWARE=kqcccapi.dll -P check_exports.cmake
# The module exports exactly its eleven undecorated names and imports no DLL
# of this project (nor a compiler runtime DLL); the stand-in image engine has
# entries 2 and 3 at those ordinals and the named entries; the firmware
# library exports "FirmwareUpdate".

# Reads FILE's tables: <prefix>_NAMES (exported names), <prefix>_ORDINALS
# (every exported ordinal), <prefix>_NAMED_ORDINALS ("name=ordinal"),
# <prefix>_IMPORTS (imported DLL names, lower case).
function(read_tables file prefix)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump -p ${file} failed")
  endif()
  string(REPLACE "\n" ";" lines "${dump}")
  set(base 1)
  set(section "")
  set(names "")
  set(ordinals "")
  set(named "")
  set(imports "")
  foreach(line IN LISTS lines)
    if(line MATCHES "Export Address Table -- Ordinal Base ([0-9]+)")
      set(base ${CMAKE_MATCH_1})
      set(section eat)
    elseif(line MATCHES "\\[Ordinal/Name Pointer\\] Table")
      set(section names)
    elseif(line MATCHES "^[ \t]*$")
      set(section "")
    elseif(section STREQUAL "eat" AND line MATCHES "\\+base\\[ *([0-9]+)\\]")
      list(APPEND ordinals ${CMAKE_MATCH_1})
    elseif(section STREQUAL "names" AND line MATCHES "^[ \t]*\\[ *([0-9]+)\\] (.+)$")
      math(EXPR ordinal "${base} + ${CMAKE_MATCH_1}")
      list(APPEND names ${CMAKE_MATCH_2})
      list(APPEND named "${CMAKE_MATCH_2}=${ordinal}")
    endif()
    if(line MATCHES "DLL Name: (.+)$")
      string(TOLOWER "${CMAKE_MATCH_1}" dll)
      list(APPEND imports ${dll})
    endif()
  endforeach()
  list(SORT names)
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
  set(${prefix}_ORDINALS "${ordinals}" PARENT_SCOPE)
  set(${prefix}_NAMED_ORDINALS "${named}" PARENT_SCOPE)
  set(${prefix}_IMPORTS "${imports}" PARENT_SCOPE)
endfunction()

set(failures "")

read_tables(${MODULE} MODULE)
set(expected
  FORMVIEWDLL_ChangeMenuState FORMVIEWDLL_Finalize FORMVIEWDLL_GetActiveView
  FORMVIEWDLL_GetDependPluginData FORMVIEWDLL_GetPluginInfo FORMVIEWDLL_Initialize
  FORMVIEWDLL_InitializeEngine FORMVIEWDLL_ReadPrinterSettings
  FORMVIEWDLL_SetDefaltDataToPluginDataMgr STGSAV_RSTDLL_BakRestore STGSAV_RSTDLL_MotRestore)
list(SORT expected)
if(NOT MODULE_NAMES STREQUAL expected)
  list(APPEND failures "module exports [${MODULE_NAMES}], expected exactly [${expected}]")
endif()
list(LENGTH MODULE_ORDINALS count)
if(NOT count EQUAL 11)
  list(APPEND failures "module has ${count} export entries, expected 11")
endif()
foreach(dll IN LISTS MODULE_IMPORTS)
  if(dll MATCHES "^(imgengine|kqcccapi|kqplatform|libstdc\\+\\+|libgcc|libwinpthread)")
    list(APPEND failures "module imports ${dll}")
  endif()
endforeach()

read_tables(${IMGENGINE} IMGENGINE)
foreach(ordinal 2 3)
  if(NOT ordinal IN_LIST IMGENGINE_ORDINALS)
    list(APPEND failures "IMGENGINE.dll has no entry at ordinal ${ordinal}")
  endif()
endforeach()
foreach(name Initialize Finalize GetUsedKeyCodes)
  if(NOT name IN_LIST IMGENGINE_NAMES)
    list(APPEND failures "IMGENGINE.dll does not export ${name}")
  endif()
endforeach()
foreach(entry IN LISTS IMGENGINE_NAMED_ORDINALS)
  if(entry MATCHES "=(2|3)$")
    list(APPEND failures "IMGENGINE.dll names its ordinal entry ${entry}; entries 2 and 3 are by ordinal")
  endif()
endforeach()

read_tables(${FIRMWARE} FIRMWARE)
if(NOT "FirmwareUpdate" IN_LIST FIRMWARE_NAMES)
  list(APPEND failures "kqcccapi.dll does not export FirmwareUpdate")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "export tables:\n  ${text}")
endif()
message(STATUS "export tables: ok (module: ${MODULE_NAMES}; imports: ${MODULE_IMPORTS})")
