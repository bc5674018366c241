# The sources of the core, by layer; a new file is added to its list here.
# The backend's loader glue (*_entry.cc) goes only into the shared library,
# so that tests drive process attach and detach themselves.
set(KFP_BASE_SOURCES
  src/base/format.cc
  src/base/path.cc
  src/base/text.cc)

set(KFP_PLATFORM_SOURCES
  src/platform/platform.cc
  src/platform/xml_node.cc)

set(KFP_POSIX_SOURCES
  src/platform/posix/accounts.cc
  src/platform/posix/crypto.cc
  src/platform/posix/devices.cc
  src/platform/posix/environment.cc
  src/platform/posix/errors.cc
  src/platform/posix/file_lock.cc
  src/platform/posix/file_util.cc
  src/platform/posix/files.cc
  src/platform/posix/firmware.cc
  src/platform/posix/http.cc
  src/platform/posix/image.cc
  src/platform/posix/ipc.cc
  src/platform/posix/loader.cc
  src/platform/posix/locale.cc
  src/platform/posix/platform_posix.cc
  src/platform/posix/process.cc
  src/platform/posix/processes.cc
  src/platform/posix/profile.cc
  src/platform/posix/registry.cc
  src/platform/posix/security.cc
  src/platform/posix/session.cc
  src/platform/posix/system.cc
  src/platform/posix/task_scheduler.cc
  src/platform/posix/trust.cc
  src/platform/posix/ui.cc
  src/platform/posix/xml.cc)
set(KFP_POSIX_ENTRY_SOURCES src/api/posix_entry.cc)

set(KFP_WIN32_SOURCES
  src/platform/win32/accounts.cc
  src/platform/win32/crypto.cc
  src/platform/win32/devices.cc
  src/platform/win32/environment.cc
  src/platform/win32/files.cc
  src/platform/win32/firmware.cc
  src/platform/win32/http.cc
  src/platform/win32/ipc.cc
  src/platform/win32/locale.cc
  src/platform/win32/platform_win32.cc
  src/platform/win32/process.cc
  src/platform/win32/processes.cc
  src/platform/win32/profile.cc
  src/platform/win32/registry.cc
  src/platform/win32/security.cc
  src/platform/win32/system.cc
  src/platform/win32/task_scheduler.cc
  src/platform/win32/trust.cc
  src/platform/win32/ui.cc
  src/platform/win32/xml.cc)
set(KFP_WIN32_ENTRY_SOURCES src/api/win32_entry.cc)

set(KFP_STATE_SOURCES
  src/state/identity_state.cc
  src/state/module.cc)

# The core folders, lowest first (docs/architecture.md).
set(KFP_CORE_LAYER_SOURCES
  src/diag/analytics.cc
  src/diag/cipher.cc
  src/diag/feedback.cc
  src/diag/history.cc
  src/diag/settings.cc
  src/diag/trace.cc
  src/sysinfo/accounts.cc
  src/sysinfo/devices.cc
  src/sysinfo/identity.cc
  src/sysinfo/inventory.cc
  src/sysinfo/osinfo.cc
  src/sysinfo/smbios.cc
  src/sysinfo/version.cc
  src/tasks/cleanup.cc
  src/tasks/tasks.cc
  src/net/failure_text.cc
  src/net/http_download.cc
  src/net/power.cc
  src/net/url.cc
  src/catalogue/caller_items.cc
  src/catalogue/catalogue_state.cc
  src/catalogue/demo.cc
  src/catalogue/device_index.cc
  src/catalogue/environment.cc
  src/catalogue/filter.cc
  src/catalogue/item.cc
  src/catalogue/lists.cc
  src/catalogue/package_path.cc
  src/catalogue/parser.cc
  src/catalogue/selection.cc
  src/index/container.cc
  src/index/daily.cc
  src/index/locations.cc
  src/index/preindex.cc
  src/index/retrieval.cc
  src/index/unzip.cc
  src/install/bios.cc
  src/install/command.cc
  src/install/download_stage.cc
  src/install/install_state.cc
  src/install/postcheck.cc
  src/install/run.cc
  src/install/run_status.cc
  src/install/session.cc
  src/install/update_run.cc
  src/install/verify.cc)

set(KFP_API_SOURCES
  src/api/exports.cc
  src/api/exports_bios.cc
  src/api/exports_diag.cc
  src/api/exports_history.cc
  src/api/exports_index.cc
  src/api/exports_install.cc
  src/api/exports_inventory.cc
  src/api/exports_preindex.cc
  src/api/exports_query.cc
  src/api/exports_support.cc
  src/api/exports_sysinfo.cc
  src/api/exports_tasks.cc
  src/api/exports_update.cc
  src/api/loader.cc
  src/api/support.cc)

if(KFP_BACKEND STREQUAL "win32")
  set(KFP_BACKEND_SOURCES ${KFP_WIN32_SOURCES})
  set(KFP_ENTRY_SOURCES ${KFP_WIN32_ENTRY_SOURCES})
else()
  set(KFP_BACKEND_SOURCES ${KFP_POSIX_SOURCES})
  set(KFP_ENTRY_SOURCES ${KFP_POSIX_ENTRY_SOURCES})
endif()

# Clean-up exports.
list(APPEND KFP_API_SOURCES src/api/exports_cleanup.cc)

set(KFP_CORE_SOURCES
  ${KFP_BASE_SOURCES} ${KFP_PLATFORM_SOURCES} ${KFP_BACKEND_SOURCES} ${KFP_STATE_SOURCES}
  ${KFP_CORE_LAYER_SOURCES} ${KFP_API_SOURCES})
