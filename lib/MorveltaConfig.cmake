# find_package(Morvelta): the shared library as Morvelta::morvelta, the
# static one as Morvelta::morvelta_static. Both need only the C runtime of
# their host and its threads (the refining engine's passes run on threads of
# the standard library); a static link through CMake adds the C++ runtime
# by itself.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/MorveltaTargets.cmake")
