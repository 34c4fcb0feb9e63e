cmake_minimum_required(VERSION 3.21)

# Fails when a part of the program includes a header of a part above it.
#
#   cmake -DSOURCE_DIR=<tree holding src/> -DQT_MODULE_DIRS=<Module=dir;...> -P LayerIncludes.cmake
#
# Every folder under src/ and tools/ belongs to one level below (a folder's
# subfolders to it, unless named themselves; tools/ is ../tools here); a level may include its own headers, those
# of the levels it stands on (and theirs, and so on) and the Qt modules it
# names. A folder that no level names fails as well, so that a new folder is
# placed before it is used.

# level | folder (under src/) | the levels it stands on | its Qt modules
# (as src/platform/CMakeLists.txt links them; the tree model may take Gui
# where a role's value needs one of its types)
set(levels
  "core|platform/application||Core"
  "data|platform/data|core|Core Sql"
  "tree|platform/tree|core|Core"
  "gui|platform/gui|core data|Core Gui Widgets"
  "controls|platform/controls|core data gui|Core Gui Widgets Svg"
  "treeview|platform/treeview|core tree gui controls|Core Gui Widgets"
  "demo|../tools/demo-db|core data|Core Sql"
  "app|app|core data tree gui controls treeview demo|Core Gui Widgets Sql Svg"
)

if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}/src")
  message(FATAL_ERROR "SOURCE_DIR must name the folder holding src/")
endif()

set(level_names)
foreach(entry IN LISTS levels)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 folder)
  list(GET fields 2 below)
  list(GET fields 3 modules)
  separate_arguments(below UNIX_COMMAND "${below}")
  separate_arguments(modules UNIX_COMMAND "${modules}")
  list(APPEND level_names ${name})
  set(folder_of_${name} "${folder}")
  set(below_${name} ${below})
  set(modules_${name} ${modules})
endforeach()

# What a level may include: itself and, level by level, all it stands on.
foreach(name IN LISTS level_names)
  set(reach ${name})
  set(queue ${below_${name}})
  while(queue)
    list(POP_FRONT queue next)
    if(NOT next IN_LIST level_names)
      message(FATAL_ERROR "level ${name} stands on ${next}, which is no level")
    endif()
    if(NOT next IN_LIST reach)
      list(APPEND reach ${next})
      list(APPEND queue ${below_${next}})
    endif()
  endwhile()
  set(reach_${name} ${reach})
endforeach()

# The level a path under src/ belongs to: the longest folder that holds it.
function(level_of path out)
  set(best "")
  set(best_length 0)
  foreach(name IN LISTS level_names)
    set(folder "${folder_of_${name}}/")
    string(LENGTH "${folder}" length)
    string(FIND "${path}/" "${folder}" at)
    if(at EQUAL 0 AND length GREATER best_length)
      set(best ${name})
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# The Qt module a <QName> or <QtModule/QName> header comes from, when it is
# one of the modules the levels are told apart by.
set(qt_modules)
foreach(pair IN LISTS QT_MODULE_DIRS)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 module)
  list(GET parts 1 dir)
  list(APPEND qt_modules ${module})
  set(qt_dir_${module} "${dir}")
endforeach()
function(module_of header out)
  set(found "")
  if(header MATCHES "^Qt([A-Za-z]+)/")
    set(found "${CMAKE_MATCH_1}")
  else()
    foreach(module IN LISTS qt_modules)
      if(EXISTS "${qt_dir_${module}}/${header}")
        set(found ${module})
        break()
      endif()
    endforeach()
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(faults)
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src"
  "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.ui"
  "${SOURCE_DIR}/tools/*.h" "${SOURCE_DIR}/tools/*.cpp")
list(SORT sources)
foreach(source IN LISTS sources)
  get_filename_component(folder "${source}" DIRECTORY)
  if(source MATCHES "^[.][.]/(.*)")
    set(shown "${CMAKE_MATCH_1}")
  else()
    set(shown "src/${source}")
  endif()
  level_of("${folder}" level)
  if(NOT level)
    list(APPEND faults "${shown}: its folder belongs to no level")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${source}" lines REGEX "^[ \t]*#[ \t]*include|<header>")
  foreach(line IN LISTS lines)
    set(header "")
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(header "${CMAKE_MATCH_1}")
    elseif(line MATCHES "<header>([^<]+)</header>")
      set(header "${CMAKE_MATCH_1}")
    endif()
    if(header)
      if(NOT header MATCHES "/")
        continue()  # beside the file itself (a generated ui_*.h, a sibling)
      endif()
      get_filename_component(header_folder "${header}" DIRECTORY)
      level_of("${header_folder}" header_level)
      if(header_level AND NOT header_level IN_LIST reach_${level})
        list(APPEND faults "${shown}: ${level} includes ${header} of ${header_level}")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*<(Q[^>]*)>")
      set(header "${CMAKE_MATCH_1}")
      module_of("${header}" module)
      if(module AND NOT module IN_LIST modules_${level})
        list(APPEND faults "${shown}: ${level} includes <${header}> of Qt ${module}")
      endif()
    endif()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  string(REPLACE ";" "\n  " listed "${faults}")
  message(FATAL_ERROR "An include runs against the layers (${count}):\n  ${listed}\n"
    "A lower level reaches a higher one only through a hook it is handed; "
    "the levels are in tests/layers/LayerIncludes.cmake.")
endif()
list(LENGTH sources count)
message(STATUS "The includes of ${count} files point down the layers")
