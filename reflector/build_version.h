#pragma once

// What tells this build apart from others of the same VERSION: the `git describe` of the
// source it was built from, or the package's version where there was no repository.
const char* buildVersion();
