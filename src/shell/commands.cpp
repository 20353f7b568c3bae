// The application's command table: one line per command, binding its name, mode and
// arguments to a plain typed function of the subsystem that implements it. No logic here.
#include "shell/commands.h"

#include "api/account.h"
#include "api/connectors.h"
#include "api/org.h"
#include "auth/signin.h"
#include "dm_media/media.h"
#include "dm_media/save.h"
#include "links/links.h"
#include "platform/desktop.h"
#include "platform/pause.h"
#include "recorder/recorder.h"
#include "secret_store/secret_service_keyring.h"
#include "secret_store/secret_store.h"
#include "update/install.h"
#include "update/swap.h"

namespace tessel {

void install_managed_state(Registry& registry, const Config& config) {
  // --- recorder state, media credentials, platform adapters ---
  registry.manage<recorder::RecState>(recorder::pulse_source(config.product_name));
  dm_media::install_state(registry);  // MediaAuth and the media client shared by scheme and save
  registry.put<secret_store::Keyring>(
      secret_store::make_secret_service_keyring({.answer_wait = config.keyring_answer_wait}));
  registry.manage<auth::SignInAttempts>();
  // The pause of desktop notices: one owner for the tray and the page, kept across restarts.
  registry.manage<platform::NoticePauses>(config.config_dir.empty() ? std::filesystem::path()
                                                                    : config.config_dir / "notices.json");
}

void register_commands(CommandTable& table) {
  // --- account and workspace ---
  table.async("password_login", args(text("email"), text("password")), api::password_login);
  table.async("get_account", args(text("jwt")), api::get_account);
  table.async("get_my_dept_ids", args(text("jwt"), text("orgId")), api::get_my_dept_ids);
  table.async("get_departments", args(text("jwt"), text("orgId")), api::get_departments);
  table.async("create_workspace", args(text("jwt"), text("name")), api::create_workspace);
  table.async("get_worker_token", args(text("jwt"), text("orgId")), api::get_worker_token);

  // --- organisation ---
  table.async("provision_org", args(text("jwt"), text("orgId"), json_value("proposal")), api::provision_org);
  table.async("apply_org_edits", args(text("jwt"), text("orgId"), json_value("edits")), api::apply_org_edits);
  table.async("get_positions", args(text("jwt"), text("orgId")), api::get_positions);
  table.async("save_position",
              args(text("jwt"), text("orgId"), text("nodeId"), number("x"), number("y")), api::save_position);
  table.async("set_department_parent",
              args(text("jwt"), text("orgId"), text("deptId"), optional_text("parentId")), api::set_department_parent);
  table.async("get_department_detail", args(text("jwt"), text("orgId"), text("deptId")), api::get_department_detail);

  // --- connectors and data grants ---
  table.async("get_connector_catalog", args(text("jwt"), text("orgId")), api::get_connector_catalog);
  table.async("get_connections", args(text("jwt"), text("orgId")), api::get_connections);
  table.async("get_db_grants", args(text("jwt"), text("orgId")), api::get_db_grants);
  table.async("place_db_grant", args(text("jwt"), text("orgId"), text("connectionRef"), text("deptId")),
              api::place_db_grant);
  table.async("remove_db_grant", args(text("jwt"), text("orgId"), text("connectionRef"), text("deptId")),
              api::remove_db_grant);
  table.async("connector_credential_session", args(text("jwt"), text("orgId"), json_value("body")),
              api::connector_credential_session);
  table.async("connector_credential_deliver", args(text("jwt"), text("orgId"), json_value("body")),
              api::connector_credential_deliver);
  table.async("connector_discover", args(text("jwt"), text("orgId"), json_value("body")), api::connector_discover);
  table.async("connector_setup_chat", args(text("jwt"), text("orgId"), json_value("body")), api::connector_setup_chat);
  table.async("connector_introspect", args(text("jwt"), text("orgId"), json_value("body")), api::connector_introspect);
  table.async("connector_launcher_status",
              args(text("jwt"), text("orgId"), optional_text("connectorId"), optional_text("activationRequestId")),
              api::connector_launcher_status);
  table.async("connector_activation_delegate", args(text("jwt"), text("orgId"), json_value("body")),
              api::connector_activation_delegate);
  table.async("connector_activation_requests", args(text("jwt"), text("orgId")), api::connector_activation_requests);
  table.async("connector_activation_members", args(text("jwt"), text("orgId")), api::connector_activation_members);

  // --- sign-in ---
  table.async("google_login", args(optional_text("attempt")), auth::google_login);
  table.async("apple_login", args(optional_text("attempt")), auth::apple_login);
  table.async("signin_cancel", args(text("attempt")), auth::signin_cancel);

  // --- external links ---
  table.sync("open_external", args(text("url")), links::open_external);

  // --- secret store: the keyring may take minutes (an unlock prompt, a hung service), so its
  // calls leave the main thread; they keep the order the page made them in ---
  table.ordered("keyring", "session_secret_get", args(), secret_store::get);
  table.ordered("keyring", "session_secret_set", args(text("value")), secret_store::set);
  table.ordered("keyring", "session_secret_delete", args(), secret_store::remove);

  // --- meeting recorder ---
  table.sync("rec_start", args(text("jwt"), text("meetingId"), text("participantId"), text("speaker")),
             recorder::rec_start);
  table.sync("rec_stop", args(), recorder::rec_stop);
  table.sync("rec_status", args(), recorder::rec_status);

  // --- direct-message media ---
  table.sync("dm_media_auth", args(text("jwt"), text("workspaceId")), dm_media::auth);
  table.async("dm_media_save", args(text("msgId"), text("fileName")), dm_media::save);
  table.sync("dm_media_open_folder", args(), dm_media::open_folder);

  // --- the desktop: start at login, unread total, language, links of the app's scheme ---
  table.ordered("autostart", "autostart_get", args(), platform::autostart_get);  // file I/O
  table.ordered("autostart", "autostart_set", args(boolean("enabled")), platform::autostart_set);
  table.sync("desktop_set_unread", args(number("count")), platform::desktop_set_unread);
  table.sync("desktop_set_language", args(text("lang")), platform::desktop_set_language);
  table.sync("desktop_links_ready", args(), platform::desktop_links_ready);
  table.async("desktop_tray", args(), platform::desktop_tray);
  // The pause of desktop notices (file I/O when it changes or ends: off the main thread, in order).
  table.ordered("notices", "notices_pause", args(), platform::notices_pause_get);
  table.ordered("notices", "notices_pause_set", args(text("choice")), platform::notices_pause_set);

  // --- self-update ---
  table.async("check_update", args(), update::check_update_command);
  table.async("install_update", args(), update::install_update_command);
  table.sync("update_progress", args(), update::update_progress_command);
}

CommandHost::CommandHost(Config config)
    : config_(std::move(config)), table_(Context{config_, registry_, runtime_}) {
  // An installation interrupted by a crash or a kill is finished or rolled back first.
  (void)update::recover_installation(config_);
  install_managed_state(registry_, config_);
  register_commands(table_);
}

// Pending tasks finish before the registry they use goes away (members are destroyed in
// reverse order: table, runtime, registry).
CommandHost::~CommandHost() = default;

}  // namespace tessel
