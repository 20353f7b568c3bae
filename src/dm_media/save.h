#pragma once

// Media save: asks where to keep a direct-message attachment, downloads it with the media
// credentials and writes it to the chosen file.
#include "core/answer.h"
#include "core/context.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessel::dm_media {

// The platform's save dialog, registered in the Registry under this type. ask() is called
// from a runtime thread and blocks until the user answers: the chosen location (a
// file-system path when it is one) or nothing when the user cancelled. It throws when the
// dialog cannot be shown or its answer cannot be awaited.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  virtual std::optional<std::string> ask(const std::string& suggested_name) = 0;
};

// The name proposed in the dialog: control characters dropped, the nine characters
// \ / : * ? " < > | turned into "_", leading full stops removed, white space trimmed, at most
// 120 characters, never empty ("voice.m4a").
std::string safe_file_name(std::string_view name);

// dm_media_save: the saved path, null when the dialog was cancelled, or one failure word.
Answer save(const Context& ctx, std::string msg_id, std::string file_name);

// The file: URI of the folder holding `path` (an absolute path): every byte of the folder's
// path but letters, digits, "-._~" and "/" percent-encoded.
std::string folder_uri(std::string_view path);

// dm_media_open_folder: opens the folder of the file the last save of this run wrote, with the
// desktop's open command. Fails with "nothing_saved" before any save, or with the error text
// of the open command when it cannot be started.
Answer open_folder(const Context& ctx);

}  // namespace tessel::dm_media
