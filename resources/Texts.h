// Every text the plug-in shows or hands to the desk, in one place beside its resources
// (the dialogs' own texts stand in their templates, dialogs.rc): the captions and
// messages of its message boxes and the output name's suffix (wide), and its fixed
// Shift-JIS texts (as bytes, so no code page of the build machine or of the running
// system can change them; what each reads as is beside it). The tests keep their own
// copies of what they expect, so a text changed here by mistake still fails.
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

// The administrator's check (twinleaf-check.exe): its table's heading, the item of each
// row, and the pieces its verdicts are made of; numbers, paths and codes go between them.
namespace check {
inline constexpr wchar_t kTitle[] = L"Twinleaf 点検";
inline constexpr wchar_t kComputer[] = L"コンピューター: ";
inline constexpr wchar_t kUser[] = L"ユーザー: ";
inline constexpr wchar_t kCodePage[] = L"コードページ: ";
inline constexpr wchar_t kHeading[] = L"番号  結果  コード      項目: 内容";
inline constexpr wchar_t kAllHold[] = L"すべての項目が OK です。";
inline constexpr wchar_t kFailedRows[] = L"OK でない項目の番号: ";
inline constexpr wchar_t kReportWritten[] = L"報告ファイル: ";
inline constexpr wchar_t kReportNotWritten[] = L"報告ファイルを書けません: ";
inline constexpr wchar_t kUsage[] = L"使い方: twinleaf-check.exe [--report 報告ファイル] [フォルダ ...]";

// The rows' items.
inline constexpr wchar_t kLoad[] = L"プラグインの読み込み";
inline constexpr wchar_t kRegistration[] = L"コマンドの登録";
inline constexpr wchar_t kUnload[] = L"プラグインの解放";
inline constexpr wchar_t kVersion[] = L"バージョン";
inline constexpr wchar_t kSignature[] = L"署名";
inline constexpr wchar_t kTempLength[] = L"作業用フォルダの長さ";
inline constexpr wchar_t kTempCodePage[] = L"作業用フォルダのコードページ";
inline constexpr wchar_t kTempWritable[] = L"作業用フォルダへの書き込み";
inline constexpr wchar_t kTempIdentity[] = L"作業用フォルダの識別";
inline constexpr wchar_t kMake[] = L"文書の作成";
inline constexpr wchar_t kEnded[] = L"途中で終了したときの跡";
inline constexpr wchar_t kCleanUp[] = L"後片付け";

// The verdicts.
inline constexpr wchar_t kNotChecked[] = L"前の項目が OK でないため、確かめていません";
inline constexpr wchar_t kPluginShows[] = L"。プラグインの表示: ";
inline constexpr wchar_t kNotLoaded[] = L"を読み込めません";
inline constexpr wchar_t kCommandName[] = L"コマンド名「";
inline constexpr wchar_t kIcons[] = L"」、アイコン 16×16 と 32×32";
inline constexpr wchar_t kMissingExport[] = L"エクスポートがありません: ";
inline constexpr wchar_t kWrongName[] = L"コマンド名が違います: ";
inline constexpr wchar_t kNoIcon[] = L"アイコンを読み込めないか、大きさが違います";
inline constexpr wchar_t kNothingLeft[] = L"読み込みと解放を繰り返して、残ったものはありません";
inline constexpr wchar_t kLeft[] = L"読み込みと解放を繰り返して残ったもの: ";
inline constexpr wchar_t kHandles[] = L"ハンドル ";
inline constexpr wchar_t kThreads[] = L"、スレッド ";
inline constexpr wchar_t kWindows[] = L"、ウィンドウ ";
inline constexpr wchar_t kStillMapped[] = L"解放しても Twinleaf.dll がプロセスに残っています";
inline constexpr wchar_t kNoVersion[] = L"バージョン情報がありません";
inline constexpr wchar_t kOtherVersion[] = L"この点検プログラムのバージョンと違います: 点検プログラム ";
inline constexpr wchar_t kSigned[] = L"署名があり、Windows が信頼しています";
inline constexpr wchar_t kUnsigned[] = L"署名はありません";
inline constexpr wchar_t kUntrusted[] = L"署名がありますが、Windows が信頼していません";
inline constexpr wchar_t kNoTempFolder[] = L"Windows が作業用フォルダを返しません";
inline constexpr wchar_t kBytes[] = L" バイト、上限 ";
inline constexpr wchar_t kBytesEnd[] = L" バイト";
inline constexpr wchar_t kInCodePage[] = L"コードページ ";
inline constexpr wchar_t kSameInCodePage[] = L" で変わりません";
inline constexpr wchar_t kChangedInCodePage[] = L" で変わってしまいます";
inline constexpr wchar_t kWritable[] = L"書き込めます";
inline constexpr wchar_t kNotWritable[] = L"書き込めません";
inline constexpr wchar_t kLockName[] = L"ロック名 ";
inline constexpr wchar_t kNoIdentity[] = L"フォルダの識別を読めません";
inline constexpr wchar_t kFolderRefused[] = L"フォルダ名が使えません";
inline constexpr wchar_t kSameVolume[] = L"同じボリューム内の移動";
inline constexpr wchar_t kOtherVolumeLinks[] = L"別のボリュームへのコピー、リンクを作れるファイル システム";
inline constexpr wchar_t kOtherVolumeNoLinks[] = L"別のボリュームへのコピー、リンクを作れないファイル システム";
inline constexpr wchar_t kNotMoved[] = L"作業用フォルダから移動できません";
inline constexpr wchar_t kNotWhole[] = L"できた文書が作業用のファイルと違います";
inline constexpr wchar_t kEndedCleanly[] = L" か所で終了させ、どれも何も残さないか文書全体を残しました";
inline constexpr wchar_t kEndedBefore[] = L"番目の呼び出しの前で終了: ";
inline constexpr wchar_t kEndedAfter[] = L"番目の呼び出しの後で終了: ";
inline constexpr wchar_t kPartLeft[] = L"一部だけのファイルが残ります ";
inline constexpr wchar_t kNotEnded[] = L"点検用の子プロセスを動かせません";
inline constexpr wchar_t kAllRemoved[] = L"点検で作ったファイルはすべて削除しました";
inline constexpr wchar_t kNotRemoved[] = L"削除できなかったファイル: ";
}  // namespace check

}  // namespace texts

// "A3ページの分割": the command's name as the desk lists it, in Shift-JIS.
#define SJIS_COMMAND_NAME "A3" "\x83\x79" "\x81\x5B" "\x83\x57" "\x82\xCC" "\x95\xAA" "\x8A\x84"

// "ページ": the word that starts each page line of the diagnostic output, in Shift-JIS.
#define SJIS_PAGE_WORD "\x83\x79" "\x81\x5B" "\x83\x57"
