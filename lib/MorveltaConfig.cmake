# find_package(Morvelta): the shared library as Morvelta::morvelta, the
# static one as Morvelta::morvelta_static. Both need only the C runtime of
# their host; a static link through CMake adds the C++ runtime by itself.
# Morvelta is under the MIT licence (SPDX: MIT), installed beside this file's
# package as share/doc/morvelta/LICENSE; Morvelta_LICENSE names it.
set(Morvelta_LICENSE "MIT")
include("${CMAKE_CURRENT_LIST_DIR}/MorveltaTargets.cmake")
