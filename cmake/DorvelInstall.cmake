# `cmake --install build --prefix DIR` gives an installation that can be
# moved as a whole: DIR/bin/dorvel carries its runtime resources inside, and
# the npm packages of the worker program and the formula helper (the
# WebAssembly Pandoc among them) go to DIR/lib/dorvel/node_modules, which the
# program finds relative to its own folder.
include(GNUInstallDirs)

set(dorvel_modules_destination ${CMAKE_INSTALL_LIBDIR}/dorvel/node_modules)
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" OR IS_ABSOLUTE "${dorvel_modules_destination}")
  # Absolute folders were asked for: the installation is then found where
  # it was put, not relative to the executable.
  set(dorvel_modules_from_bin ${dorvel_modules_destination})
else()
  file(RELATIVE_PATH dorvel_modules_from_bin /${CMAKE_INSTALL_BINDIR} /${dorvel_modules_destination})
endif()
target_compile_definitions(dorvel_engine PRIVATE DORVEL_INSTALLED_WORKER_MODULES="${dorvel_modules_from_bin}")

install(TARGETS dorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(dorvel_worker_modules ${PROJECT_SOURCE_DIR}/worker/node_modules)
install(CODE "
  if(NOT EXISTS \"${dorvel_worker_modules}/pandoc-wasm/src/pandoc.wasm\")
    message(FATAL_ERROR \"${dorvel_worker_modules} lacks the Pandoc engine: run scripts/setup.sh first\")
  endif()")
install(DIRECTORY ${dorvel_worker_modules}/ DESTINATION ${dorvel_modules_destination} USE_SOURCE_PERMISSIONS
        PATTERN .dorvel-lock.sha256 EXCLUDE)
