#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "defense/Pass.h"

namespace defense {

/// The file's name, in the folder of the settings file. A farm copies one file to every server,
/// so that a pass issued by one is good on all.
inline constexpr std::string_view kPassSecretFileName = "tesvo_cc.secret";

struct LoadedSecret {
    std::optional<PassSecret> secret;
    bool made = false;    ///< the file did not exist and was made now
    std::string failure;  ///< why there is no secret (ASCII English), empty when there is one
};

/// Reads the secret of the passes from `path`, making it first when it does not exist: 48 random
/// bytes in a regular file of the running user (root in the server's parent), mode 0600, in a
/// folder of that user that neither its group nor others may write. A link, a FIFO or any other
/// kind of file there, a file of another owner, one others may read, or one of another size is
/// refused, and so is a folder others may write: whoever could read the secret could mint passes,
/// and whoever could replace it could choose them. The secret itself is never part of a failure.
LoadedSecret LoadPassSecret(const std::string& path);

}  // namespace defense
