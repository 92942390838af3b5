# Installation layout and the Debian package.
#
# The two programs an installation needs, the service and orlune-config, go
# to one program folder, /opt/orlune-rpro9 by default, root's and read-only
# (orlune-fake-cloud and rpro9-sample-db are for development and stay in the
# build). The package runs the service as the system user "orlune" and keeps
# what the service writes apart from the programs: the configuration
# (OrluneRPro9.cfg), rejected/ and the dry-run files in /var/lib/orlune-rpro9,
# which the registry value ServiceDirectory names, and the logs in
# /var/log/orlune-rpro9, where the logs folder beside the configuration
# leads. The documentation, the copyright file and the Debian changelog go
# to /usr/share/doc/orlune-rpro9, lintian's overrides to
# /usr/share/lintian/overrides and the systemd unit to /lib/systemd/system.
# "cmake --install <build>" installs the programs, the documents and the unit
# under the prefix, "/" unless CMAKE_INSTALL_PREFIX or --prefix says
# otherwise; "cpack -G DEB" (scripts/package.sh) packs them with the
# maintainer scripts of cmake/debian/, which make the user and the state.

set(ORLUNE_PACKAGE_NAME "orlune-rpro9" CACHE STRING "Name of the Debian package")
set(ORLUNE_PROGRAM_DIR "opt/orlune-rpro9" CACHE STRING
    "Program folder below the installation prefix")
set(ORLUNE_SERVICE_USER "orlune" CACHE STRING
    "System user (and group) the package's service runs as")
set(ORLUNE_PACKAGE_MAINTAINER "Orlune connector team <connector@orlune.invalid>" CACHE STRING
    "Maintainer field of the Debian package")
set(ORLUNE_UNIT_NAME "OrluneRPro9Connector")

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Installation prefix" FORCE)
endif()
# Installing needs only the programs, not the whole build with its tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(_orlune_doc_dir "usr/share/doc/${ORLUNE_PACKAGE_NAME}")
set(_orlune_program_path "/${ORLUNE_PROGRAM_DIR}")
# The service's state and logs, named as systemd's StateDirectory= and
# LogsDirectory= name them.
set(_orlune_state_name "${ORLUNE_PACKAGE_NAME}")
set(_orlune_state_path "/var/lib/${_orlune_state_name}")
set(_orlune_log_path "/var/log/${_orlune_state_name}")
set(_orlune_gen "${CMAKE_BINARY_DIR}/generated/package")

install(TARGETS OrluneRPro9Service orlune-config RUNTIME DESTINATION "${ORLUNE_PROGRAM_DIR}")
install(FILES "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_SOURCE_DIR}/rpro/ORACLE_ODBC.md"
        DESTINATION "${_orlune_doc_dir}")

# The package's revision: the Debian changelog's top entry is
# "<ORLUNE_FILE_VERSION>-<this>".
set(ORLUNE_DEBIAN_REVISION "1" CACHE STRING "Debian revision of the package")
set(_orlune_debian_version "${ORLUNE_FILE_VERSION}-${ORLUNE_DEBIAN_REVISION}")

# The copyright file and the changelog in Debian's formats, the changelog
# compressed as Debian wants it (gzip -9n: no name, no time stamp, so that
# the same text always packs the same).
configure_file("${CMAKE_SOURCE_DIR}/cmake/debian/copyright.in" "${_orlune_gen}/copyright" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in" "${_orlune_gen}/changelog.Debian"
               @ONLY)
file(STRINGS "${_orlune_gen}/changelog.Debian" _orlune_changelog_top LIMIT_COUNT 1)
if(NOT _orlune_changelog_top MATCHES "^${ORLUNE_PACKAGE_NAME} \\(${_orlune_debian_version}\\) ")
  message(WARNING "cmake/debian/changelog.in starts with '${_orlune_changelog_top}', not version "
                  "${_orlune_debian_version}: add an entry for it")
endif()
find_program(ORLUNE_GZIP gzip)
if(ORLUNE_GZIP)
  execute_process(COMMAND "${ORLUNE_GZIP}" -9n -c "${_orlune_gen}/changelog.Debian"
                  OUTPUT_FILE "${_orlune_gen}/changelog.Debian.gz" RESULT_VARIABLE _orlune_gzip_rc)
  if(NOT _orlune_gzip_rc EQUAL 0)
    message(FATAL_ERROR "gzip -9n of the Debian changelog failed: ${_orlune_gzip_rc}")
  endif()
  install(FILES "${_orlune_gen}/changelog.Debian.gz" DESTINATION "${_orlune_doc_dir}")
endif()
install(FILES "${_orlune_gen}/copyright" DESTINATION "${_orlune_doc_dir}")
# The tags kept on purpose, each with its reason.
configure_file("${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides.in"
               "${_orlune_gen}/lintian-overrides" @ONLY)
install(FILES "${_orlune_gen}/lintian-overrides" DESTINATION "usr/share/lintian/overrides"
        RENAME "${ORLUNE_PACKAGE_NAME}")

# The unit and the maintainer scripts carry the folders and the user.
configure_file("${CMAKE_SOURCE_DIR}/cmake/debian/unit.service.in"
               "${_orlune_gen}/${ORLUNE_UNIT_NAME}.service" @ONLY)
install(FILES "${_orlune_gen}/${ORLUNE_UNIT_NAME}.service" DESTINATION "lib/systemd/system")
foreach(_script postinst prerm postrm)
  configure_file("${CMAKE_SOURCE_DIR}/cmake/debian/${_script}.in" "${_orlune_gen}/${_script}"
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${ORLUNE_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${ORLUNE_FILE_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${ORLUNE_DEBIAN_REVISION}")
# The programs are packed without their symbols and debug information.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_VENDOR "Orlune")
set(CPACK_PACKAGE_CONTACT "${ORLUNE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Orlune connector for Retail Pro 9")
# Lines of the long description stay under 80 characters, as Debian wants.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Reads a Retail Pro 9 database on a schedule and delivers stores, staff,\n"
       "customers, products, orders and refunds to the Orlune cloud service.\n"
       "Installs the connector service OrluneRPro9Service and the configuration\n"
       "tool orlune-config in ${_orlune_program_path}. The service runs as the\n"
       "system user ${ORLUNE_SERVICE_USER}, confined, and keeps its configuration in\n"
       "${_orlune_state_path} and its logs in ${_orlune_log_path}.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The shared libraries the programs link (libcurl4, libodbc2, libsqlite3-0,
# libssl3, ...) become Depends through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The ODBC driver manager's configuration tools, for registering the Oracle
# ODBC driver (see ORACLE_ODBC.md).
# adduser makes the service's system user.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unixodbc, adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_orlune_gen}/postinst;${_orlune_gen}/prerm;${_orlune_gen}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
