# find_package(Morvelta): the shared library as Morvelta::morvelta, the
# static one as Morvelta::morvelta_static. Both need only the C runtime of
# their host and its threads (the refining engine's passes run on threads of
# the system); nothing of the C++ runtime is needed.
# Morvelta is under the MIT licence (SPDX: MIT), installed beside this file's
# package as share/doc/morvelta/LICENSE; Morvelta_LICENSE names it.
set(Morvelta_LICENSE "MIT")
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/MorveltaTargets.cmake")
