# Refuses an #include that reaches up the engine's layers. Run at configure time
# (included from the top CMakeLists.txt) and as the test "Layers.NoUpwardInclude"
# (cmake -DROOT=<source dir> -P cmake/check_layers.cmake).
#
# Each folder lists the folders its files may include from, besides the standard
# library. An index format's folder sees the framework but no other format; the
# framework sees no format; only registered_formats.cpp lists the formats.
if(NOT DEFINED ROOT)
  set(ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
endif()

set(allowed_platform "platform")
set(allowed_engine/base "platform;engine/base")
set(allowed_engine/expr "platform;engine/base;engine/expr")
set(allowed_engine/table "platform;engine/base;engine/expr;engine/table")
set(allowed_engine/index "platform;engine/base;engine/expr;engine/table;engine/index")
set(allowed_engine/handler "platform;engine/base;engine/expr;engine/table;engine/index;engine/handler")
set(allowed_platform/db "platform;platform/db")
set(allowed_dataset "platform;platform/db;engine/base;engine/expr;engine/table;engine/index;engine/handler;dataset")
set(layers platform platform/db engine/base engine/expr engine/table engine/index engine/handler dataset)

set(violations "")
foreach(layer ${layers})
  file(GLOB files ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp)
  set(format_folders "")
  if(layer STREQUAL "engine/index")
    file(GLOB format_folders LIST_DIRECTORIES true ${ROOT}/engine/index/*)
    list(FILTER format_folders EXCLUDE REGEX "\\.(h|cpp|txt|md)$")
  endif()
  foreach(folder ${format_folders})
    file(GLOB format_files ${folder}/*.h ${folder}/*.cpp)
    list(APPEND files ${format_files})
  endforeach()
  foreach(file ${files})
    file(RELATIVE_PATH relative ${ROOT} ${file})
    get_filename_component(own_folder ${relative} DIRECTORY)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
      get_filename_component(header_folder ${header} DIRECTORY)
      set(ok FALSE)
      foreach(prefix ${allowed_${layer}})
        if(header_folder STREQUAL prefix)
          set(ok TRUE)
        endif()
      endforeach()
      # A format folder includes its own headers; registered_formats.cpp every format.
      if(header_folder STREQUAL own_folder)
        set(ok TRUE)
      endif()
      if(relative STREQUAL "engine/index/registered_formats.cpp"
         AND header_folder MATCHES "^engine/index/[a-z]+$")
        set(ok TRUE)
      endif()
      if(NOT ok)
        string(APPEND violations "  ${relative} includes ${header}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes that go up the engine's layers or across index formats:\n${violations}")
endif()
