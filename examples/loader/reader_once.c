/* The reader's functions that the banked loader calls, compiled once: the
 * reader over a read function and the stop texts. Every other file of the
 * loader sees declarations only (DUDOZIVO_DECLARE, in window.h), so that a
 * compiler that emits every static function (cc65) builds them once, and
 * the reader in memory, which this loader does not call, not at all. */
#define DUDOZIVO_DEFINE_READ
#define DUDOZIVO_DEFINE_TEXT
#include <dudozivo/reader.h>
