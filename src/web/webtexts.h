// The texts that the direct download shows when it cannot start or does not complete. They
// follow the rules of the `loc` table (key "loc.<name>", context "loc", English default) and
// belong there; they live here until text/loc.h takes them.
#pragma once

#include <QString>

namespace loc {

// The latest version is not known (the version file was not read), so there is nothing to
// download.
QString downloadversionunknown();
// The server named the latest version in a form that cannot be a file name or part of a web
// address; the caller appends the version as received.
QString downloadversioninvalid();
// Holds "<0>": the HTTP status of a reply that is not the archive.
QString downloadhttperror();
// Holds "<0>" and "<1>": the bytes written and the bytes the server announced.
QString downloadincomplete();
// The transfer failed without a reply; the caller appends the transfer's error text.
QString downloadconnectionerror();

} // namespace loc
