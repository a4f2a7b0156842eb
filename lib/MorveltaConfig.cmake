# find_package(Morvelta): the shared library as Morvelta::morvelta, the
# static one as Morvelta::morvelta_static. Both need only the C runtime of
# their host; a static link through CMake adds the C++ runtime by itself.
include("${CMAKE_CURRENT_LIST_DIR}/MorveltaTargets.cmake")
