// The product's fixed Shift-JIS texts, as bytes: no code page of the build machine or
// of the system running the plug-in can change them. What each reads as is beside it.
#pragma once

// "A3ページの分割": the command's name as the desk lists it.
#define SJIS_COMMAND_NAME "A3" "\x83\x79" "\x81\x5B" "\x83\x57" "\x82\xCC" "\x95\xAA" "\x8A\x84"

// "ページ": the word that starts each page line of the diagnostic output.
#define SJIS_PAGE_WORD "\x83\x79" "\x81\x5B" "\x83\x57"
