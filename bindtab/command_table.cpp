// The command table. Generated tables refer to rows only by index, so this order is the
// editor's `commands` order and must never change.
#include "bindtab/command_table.h"

#include <cstring>

namespace {

// Holds the commands' names and kinds, with the row number serving as each command's identity, and
// resolves a full or shortened name to its row. Kinds are put together at compile time: plain
// commands and text-editing commands take a ready constant, while modes go through a helper that
// packs their number or flag. find_command walks the rows in order until one begins with the given
// text or the null name ends the walk. lookup_command answers from a hash index built out of these
// same rows, so a change in row order changes the answers of both.
constexpr std::uint16_t COMMAND = CMD_IS_COMMAND;
// Comes to 0x0021: the command bit stays set beside the edit bit, so a test for CMD_IS_COMMAND
// finds these rows too.
constexpr std::uint16_t EDITS = CMD_IS_COMMAND | CMD_EDITS_TEXT;

// A mode command carries its mode number, or its one flag bit, in the high byte.
constexpr std::uint16_t numbered_mode(unsigned mode)
{
    // The shift binds tighter than the ors, so only the mode moves up: numbered_mode(2) is 0x0001
    // | 0x0008 | 0x0200 = 0x0209. Mode 0 leaves the high byte empty and gives 0x0009, so
    // CMD_NUMBERED_MODE is what sets it apart from a plain command. A mode has to stay below 256,
    // since the cast drops whatever lies above bit 15.
    return static_cast<std::uint16_t>(CMD_IS_COMMAND | CMD_NUMBERED_MODE | mode << 8);
}

// Takes the bit itself, not its position. The six calls in the table use 0x01 to 0x20, each a
// different bit, so a further flag mode has 0x40 and 0x80 left to choose from.
constexpr std::uint16_t flag_mode(unsigned bit)
{
    // flag_mode(0x04) is 0x0001 | 0x0010 | 0x0400 = 0x0411; shifting the kind right by 8 gives the
    // bit back.
    return static_cast<std::uint16_t>(CMD_IS_COMMAND | CMD_FLAG_MODE | bit << 8);
}

} // namespace

// The rows are only roughly alphabetical, which rules out a binary search and decides what a
// shortened name finds: "process-" gives process-dbx-output at 37, not process-bind-keymap-to-key
// at 140. A name that begins another must come first to be found by its full text, as digit at 53
// does before digit-1 at 54. Surplus rows fail to compile, but a shortfall is silently filled with
// null names, so COMMAND_COUNT has to match the rows. The last row still carries CMD_IS_COMMAND,
// so its null name alone marks the end.
const command_entry command_table[COMMAND_COUNT + 1] = {
    // 0
    {COMMAND, "add-lisp-special", nullptr},
    {COMMAND, "append-region", nullptr},
    {COMMAND, "apropos", nullptr},
    {COMMAND, "auto-execute-command", nullptr},
    {COMMAND, "auto-execute-macro", nullptr},
    {flag_mode(0x04), "auto-fill-mode", nullptr},
    {flag_mode(0x01), "auto-indent-mode", nullptr},
    {COMMAND, "backward-character", nullptr},
    {COMMAND, "backward-list", nullptr},
    {COMMAND, "backward-paragraph", nullptr},
    // 10
    {COMMAND, "backward-s-expression", nullptr},
    {COMMAND, "backward-sentence", nullptr},
    {COMMAND, "backward-up-list", nullptr},
    {COMMAND, "backward-word", nullptr},
    {COMMAND, "begin-kbd-macro", nullptr},
    {COMMAND, "beginning-of-file", nullptr},
    {COMMAND, "beginning-of-line", nullptr},
    {COMMAND, "beginning-of-window", nullptr},
    {COMMAND, "bind-to-key", nullptr},
    {COMMAND, "bind-keymap-to-key", nullptr},
    // 20
    {COMMAND, "bind-macro-to-key", nullptr},
    {COMMAND, "bind-macro-to-word-abbrev", nullptr},
    {COMMAND, "buffer-position", nullptr},
    {numbered_mode(2), "c-mode", nullptr},
    {EDITS, "case-character-capitalize", nullptr},
    {EDITS, "case-region-lower", nullptr},
    {EDITS, "case-region-upper", nullptr},
    {EDITS, "case-word-capitalize", nullptr},
    {EDITS, "case-word-lower", nullptr},
    {EDITS, "case-word-upper", nullptr},
    // 30
    {EDITS, "character-to-octal-insert", nullptr},
    {COMMAND, "cd", nullptr},
    {COMMAND, "clear-and-redraw", nullptr},
    {COMMAND, "compile-it", nullptr},
    {COMMAND, "copy-region", nullptr},
    {COMMAND, "current-error", nullptr},
    {COMMAND, "date", nullptr},
    {COMMAND, "process-dbx-output", nullptr},
    {COMMAND, "define-global-word-abbrev", nullptr},
    {COMMAND, "define-mode-word-abbrev", nullptr},
    // 40
    {COMMAND, "define-macro", nullptr},
    {EDITS, "delete-blank-lines", nullptr},
    {COMMAND, "delete-buffer", nullptr},
    {COMMAND, "delete-macro", nullptr},
    {EDITS, "delete-next-character", nullptr},
    {COMMAND, "delete-other-windows", nullptr},
    {EDITS, "delete-previous-character", nullptr},
    {EDITS, "delete-white-space", nullptr},
    {COMMAND, "delete-current-window", nullptr},
    {COMMAND, "describe-bindings", nullptr},
    // 50
    {COMMAND, "describe-command", nullptr},
    {COMMAND, "describe-key", nullptr},
    {COMMAND, "describe-variable", nullptr},
    {COMMAND, "digit", nullptr},
    {COMMAND, "digit-1", nullptr},
    {COMMAND, "digit-2", nullptr},
    {COMMAND, "digit-3", nullptr},
    {COMMAND, "digit-4", nullptr},
    {COMMAND, "digit-5", nullptr},
    {COMMAND, "digit-6", nullptr},
    // 60
    {COMMAND, "digit-7", nullptr},
    {COMMAND, "digit-8", nullptr},
    {COMMAND, "digit-9", nullptr},
    {COMMAND, "digit-0", nullptr},
    {COMMAND, "dirs", nullptr},
    {COMMAND, "down-list", nullptr},
    {COMMAND, "edit-word-abbrevs", nullptr},
    {COMMAND, "end-kbd-macro", nullptr},
    {COMMAND, "end-of-file", nullptr},
    {COMMAND, "end-of-line", nullptr},
    // 70
    {COMMAND, "end-of-window", nullptr},
    {COMMAND, "erase-buffer", nullptr},
    {COMMAND, "exchange-point-and-mark", nullptr},
    {COMMAND, "execute-named-command", nullptr},
    {COMMAND, "execute-kbd-macro", nullptr},
    {COMMAND, "execute-macro", nullptr},
    {COMMAND, "exit-mern", nullptr},
    {EDITS, "fill-comment", nullptr},
    {EDITS, "fill-paragraph", nullptr},
    {EDITS, "fill-region", nullptr},
    // 80
    {EDITS, "filter-region", nullptr},
    {COMMAND, "find-file", nullptr},
    {COMMAND, "find-tag", nullptr},
    {COMMAND, "find-tag-at-point", nullptr},
    {COMMAND, "first-non-blank", nullptr},
    {COMMAND, "forward-character", nullptr},
    {COMMAND, "forward-list", nullptr},
    {COMMAND, "forward-paragraph", nullptr},
    {COMMAND, "forward-s-expression", nullptr},
    {COMMAND, "forward-sentence", nullptr},
    // 90
    {COMMAND, "forward-word", nullptr},
    {numbered_mode(0), "fundamental-mode", nullptr},
    {COMMAND, "gather-numeric-argument", nullptr},
    {EDITS, "grind-s-expr", nullptr},
    {COMMAND, "goto-line", nullptr},
    {COMMAND, "goto-window-with-buffer", nullptr},
    {COMMAND, "grow-window", nullptr},
    {EDITS, "handle-tab", nullptr},
    {COMMAND, "i-search-forward", nullptr},
    {COMMAND, "i-search-reverse", nullptr},
    // 100
    {EDITS, "insert-file", nullptr},
    {COMMAND, "interrupt-process", nullptr},
    {COMMAND, "i-shell-command", nullptr},
    {EDITS, "kill-next-word", nullptr},
    {EDITS, "kill-previous-word", nullptr},
    {COMMAND, "kill-process", nullptr},
    {EDITS, "kill-region", nullptr},
    {EDITS, "kill-s-expression", nullptr},
    {COMMAND, "kill-some-buffers", nullptr},
    {EDITS, "kill-to-beginning-of-sentence", nullptr},
    // 110
    {EDITS, "kill-to-end-of-line", nullptr},
    {EDITS, "kill-to-end-of-sentence", nullptr},
    {COMMAND, "left-margin-here", nullptr},
    {numbered_mode(3), "lisp-mode", nullptr},
    {COMMAND, "list-buffers", nullptr},
    {COMMAND, "list-processes", nullptr},
    {COMMAND, "make-buffer-unmodified", nullptr},
    {COMMAND, "make-keymap", nullptr},
    {COMMAND, "make-macro-interactive", nullptr},
    {COMMAND, "name-kbd-macro", nullptr},
    // 120
    {EDITS, "newline", nullptr},
    {EDITS, "newline-and-backup", nullptr},
    {EDITS, "newline-and-indent", nullptr},
    {COMMAND, "next-error", nullptr},
    {COMMAND, "next-line", nullptr},
    {COMMAND, "next-page", nullptr},
    {COMMAND, "next-window", nullptr},
    {COMMAND, "number-lines-in-window", nullptr},
    {flag_mode(0x08), "over-write-mode", nullptr},
    {COMMAND, "page-next-window", nullptr},
    // 130
    {EDITS, "paren-flash", nullptr},
    {COMMAND, "parse-errors", nullptr},
    {COMMAND, "pause-mern", nullptr},
    {COMMAND, "pop-mark", nullptr},
    {COMMAND, "popd", nullptr},
    {COMMAND, "previous-error", nullptr},
    {COMMAND, "previous-line", nullptr},
    {COMMAND, "previous-page", nullptr},
    {COMMAND, "previous-window", nullptr},
    {COMMAND, "print", nullptr},
    // 140
    {COMMAND, "process-bind-keymap-to-key", nullptr},
    {COMMAND, "process-bind-to-key", nullptr},
    {EDITS, "process-newline", nullptr},
    {COMMAND, "process-send-data-no-return", nullptr},
    {COMMAND, "push-shell", nullptr},
    {COMMAND, "pushd", nullptr},
    {COMMAND, "pwd", nullptr},
    {EDITS, "query-replace-string", nullptr},
    {COMMAND, "quit-process", nullptr},
    {EDITS, "quoted-insert", nullptr},
    // 150
    {flag_mode(0x20), "read-only-mode", nullptr},
    {COMMAND, "read-word-abbrev-file", nullptr},
    {COMMAND, "redraw-display", nullptr},
    {COMMAND, "recursive-edit", nullptr},
    {COMMAND, "rename-buffer", nullptr},
    {EDITS, "replace-in-region", nullptr},
    {EDITS, "replace-string", nullptr},
    {COMMAND, "right-margin-here", nullptr},
    {COMMAND, "save-file", nullptr},
    {COMMAND, "scroll-down", nullptr},
    // 160
    {COMMAND, "scroll-left", nullptr},
    {COMMAND, "scroll-next-page", nullptr},
    {COMMAND, "scroll-previous-page", nullptr},
    {COMMAND, "scroll-right", nullptr},
    {COMMAND, "scroll-up", nullptr},
    {COMMAND, "search-forward", nullptr},
    {COMMAND, "search-forward-nd", nullptr},
    {COMMAND, "search-reverse", nullptr},
    {COMMAND, "search-reverse-nd", nullptr},
    {COMMAND, "select-buffer", nullptr},
    // 170
    {COMMAND, "select-buffer-1", nullptr},
    {COMMAND, "select-buffer-2", nullptr},
    {COMMAND, "select-buffer-3", nullptr},
    {COMMAND, "select-buffer-4", nullptr},
    {COMMAND, "select-buffer-5", nullptr},
    {COMMAND, "select-buffer-6", nullptr},
    {COMMAND, "select-buffer-7", nullptr},
    {COMMAND, "select-buffer-8", nullptr},
    {COMMAND, "select-buffer-9", nullptr},
    {COMMAND, "select-buffer-10", nullptr},
    // 180
    {EDITS, "self-insert", nullptr},
    {COMMAND, "set", nullptr},
    {COMMAND, "set-mark", nullptr},
    {COMMAND, "shell", nullptr},
    {COMMAND, "shell-command", nullptr},
    {COMMAND, "shell-command-no-buffer", nullptr},
    {COMMAND, "shell-command-to-buffer", nullptr},
    {COMMAND, "shell-command-with-typeout", nullptr},
    {EDITS, "shift-region-left", nullptr},
    {EDITS, "shift-region-right", nullptr},
    // 190
    {flag_mode(0x02), "show-match-mode", nullptr},
    {COMMAND, "shrink-window", nullptr},
    {COMMAND, "source", nullptr},
    {COMMAND, "split-current-window", nullptr},
    {COMMAND, "start-remembering", nullptr},
    {COMMAND, "stop-remembering", nullptr},
    {COMMAND, "string-length", nullptr},
    {numbered_mode(1), "text-mode", nullptr},
    {EDITS, "transpose-characters", nullptr},
    {EDITS, "transpose-lines", nullptr},
    // 200
    {COMMAND, "unbind-key", nullptr},
    {COMMAND, "version", nullptr},
    {COMMAND, "visible-spaces-in-window", nullptr},
    {COMMAND, "visit-file", nullptr},
    {COMMAND, "window-find", nullptr},
    {flag_mode(0x10), "word-abbrev-mode", nullptr},
    {COMMAND, "write-word-abbrev-file", nullptr},
    {COMMAND, "write-file", nullptr},
    {COMMAND, "write-macros-to-file", nullptr},
    {COMMAND, "write-modified-files", nullptr},
    // 210
    {COMMAND, "write-region", nullptr},
    {EDITS, "yank", nullptr},
    {EDITS, "yank-pop", nullptr},
    {CMD_IS_COMMAND, nullptr, nullptr},
};

// Works on any table that ends in a null name; `name` itself must be non-null and NUL-terminated.
// The first match wins and ambiguity is not reported: "c" gives row 23, c-mode, though cd and
// others fit as well.
int find_command(const command_entry *table, const char *name)
{
    // The length of the text asked for, not of a candidate: comparing just this many bytes is what
    // makes it a prefix match, so "yank" fits both yank and yank-pop.
    std::size_t n = std::strlen(name);
    // The null name is the only stop, with no check against COMMAND_COUNT, so a table must keep
    // its terminating row or the walk runs past its end.
    for (int row = 0; table[row].name != nullptr; row++) {
        const char *candidate = table[row].name;
        // The first-byte test spares a call for rows with another first letter and also settles
        // the empty name: its NUL equals no command's first byte, so "" finds nothing, where
        // strncmp over 0 bytes would match row 0. A name longer than the candidate fails at the
        // candidate's NUL, so "dates" does not match date.
        if (candidate[0] == name[0] && std::strncmp(candidate, name, n) == 0)
            return row;
    }
    // No row has this index, and format_slot_line, which adds 1 to its row, turns it into
    // heads[0], the empty slot.
    return -1;
}
