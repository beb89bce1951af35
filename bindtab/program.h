// bindtab's name, the statuses it ends with and the messages it writes.
#pragma once

constexpr char PROGRAM_NAME[] = "bindtab";

// The status is the count of unresolved names, held at this once the count reaches it, so
// that 256 unresolved names never read as success.
constexpr int STATUS_MAX_COUNT = 255;
// A failed read of the input or write of the output: the tables are not to be trusted.
constexpr int STATUS_FATAL = 254;

// The two warnings, exactly as the editor's build has always seen them.
constexpr char UNRESOLVED_BEFORE[] = "Warning: cannot find command \"";
constexpr char UNRESOLVED_AFTER[] = "\".\n";
constexpr char MISMATCH[] = "WARNING: ifdef/endif mismatch!\n";

// What failed, before the system's reason: "bindtab: read error: ...".
constexpr char READ_ERROR[] = "read error";
constexpr char WRITE_ERROR[] = "write error";
