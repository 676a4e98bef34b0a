// Every text the plug-in shows or hands to the desk, in one place beside its resources:
// the captions and messages of its message boxes (wide), and its fixed Shift-JIS texts
// (as bytes, so no code page of the build machine or of the running system can change
// them; what each reads as is beside it). The tests keep their own copies of what they
// expect, so a text changed here by mistake still fails.
#pragma once

namespace texts {

// Captions.
inline constexpr wchar_t kCaptionError[] = L"エラー";
inline constexpr wchar_t kCaptionNotice[] = L"通知";

// The command entry, on the desk's thread.
inline constexpr wchar_t kNoDocuments[] = L"選択範囲に文書がありません。";
inline constexpr wchar_t kRunNotStarted[] = L"処理に失敗しました。";

// The progress dialog, when its worker cannot be started.
inline constexpr wchar_t kWorkerNotStarted[] = L"分割処理を開始できませんでした。";

// The document work, one message per failing step.
inline constexpr wchar_t kTempFolderFailed[] = L"作業用フォルダ名を取得出来ませんでした。処理を中断します。";
inline constexpr wchar_t kCopyFailed[] = L"作業フォルダへのアクセスに失敗しました。処理を中断します。";
inline constexpr wchar_t kAttributesUnread[] = L"テンポラリファイルへのアクセスに失敗しました。処理を中断します。";
inline constexpr wchar_t kAttributesUnset[] = L"テンポラリファイルの属性変更に失敗しました。処理を中断します。";
// "<file name>のページ分割で失敗しました。エラーコード[0x<code>]\n処理を中断します。"
inline constexpr wchar_t kSplitFailedAfterName[] = L"のページ分割で失敗しました。エラーコード[0x";
inline constexpr wchar_t kSplitFailedEnd[] = L"]\n処理を中断します。";
inline constexpr wchar_t kNoFreeName[] = L"ファイル生成に失敗しました。処理を中断します。";
// "作業フォルダからの移動に失敗しました。処理を中断します。(code=<decimal code>)"
inline constexpr wchar_t kMoveFailedBeforeCode[] = L"作業フォルダからの移動に失敗しました。処理を中断します。(code=";
inline constexpr wchar_t kMoveFailedEnd[] = L")";

// The output name's suffix, after the source's base name.
inline constexpr wchar_t kOutputSuffix[] = L"-A3分割";

}  // namespace texts

// "A3ページの分割": the command's name as the desk lists it, in Shift-JIS.
#define SJIS_COMMAND_NAME "A3" "\x83\x79" "\x81\x5B" "\x83\x57" "\x82\xCC" "\x95\xAA" "\x8A\x84"

// "ページ": the word that starts each page line of the diagnostic output, in Shift-JIS.
#define SJIS_PAGE_WORD "\x83\x79" "\x81\x5B" "\x83\x57"
