# cmake -DNM=nm -DMODULE=ringtell-web.so -DCORE=libringtell_core.a -DOUT=PREFIX -P ModuleImports.cmake
#
# A module that works on the program's own core (the web page on the daemon's) leaves the
# core's symbols undefined, to be bound to the program's at load time. Writes PREFIX.list,
# the linker's dynamic list of the core symbols MODULE uses, and PREFIX.rsp, the linker
# options that make the program carry each of them (--undefined, even those it does not
# use itself) and export exactly those (--dynamic-list).
cmake_policy(VERSION 3.21)
foreach(v NM MODULE CORE OUT)
    if(NOT DEFINED ${v})
        message(FATAL_ERROR "ModuleImports.cmake needs -D${v}=...")
    endif()
endforeach()

execute_process(COMMAND ${NM} -D --undefined-only -P ${MODULE}
    OUTPUT_VARIABLE undefined RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${NM} could not read ${MODULE}")
endif()
execute_process(COMMAND ${NM} --defined-only --extern-only -P ${CORE}
    OUTPUT_VARIABLE defined RESULT_VARIABLE failed ERROR_QUIET)
if(failed)
    message(FATAL_ERROR "${NM} could not read ${CORE}")
endif()

# "name type value size" lines; an archive adds "archive[member]:" lines, which have no type.
string(REGEX MATCHALL "[^\n]+" defined_lines "${defined}")
# A variable per symbol: a lookup that stays quick for thousands of them.
foreach(line ${defined_lines})
    if(line MATCHES "^([^ ]+) [TDBRVWui] ")
        set("core:${CMAKE_MATCH_1}" 1)
    endif()
endforeach()

string(REGEX MATCHALL "[^\n]+" undefined_lines "${undefined}")
set(imports)
foreach(line ${undefined_lines})
    if(line MATCHES "^([^ @]+)(@[^ ]*)? [Uvw]")
        set(name ${CMAKE_MATCH_1})
        if(DEFINED "core:${name}")
            list(APPEND imports ${name})
        endif()
    endif()
endforeach()
list(REMOVE_DUPLICATES imports)
list(SORT imports)

set(list_text "{\n")
set(rsp_text "--dynamic-list=${OUT}.list\n")
foreach(name ${imports})
    string(APPEND list_text "  ${name};\n")
    string(APPEND rsp_text "--undefined=${name}\n")
endforeach()
string(APPEND list_text "};\n")
# Written only when different, so that an unchanged list does not relink the program.
file(CONFIGURE OUTPUT ${OUT}.list CONTENT "${list_text}" @ONLY)
file(CONFIGURE OUTPUT ${OUT}.rsp CONTENT "${rsp_text}" @ONLY)
