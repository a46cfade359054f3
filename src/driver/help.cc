#include "driver/help.h"

#include "platform/console.h"

namespace koldar {

namespace {

// Line 1 is a format over the program name and version.
constexpr const char* HELP_LINES[22] = {
    "%s Version %s               Copyright (C) 1993 the Ventis project",
    "連続解凍 & 実行　Tools program",
    "使用法: KOLDAR [/オプション [/オプション...] ] 転送元Dir 転送先Dir ",
    "  ＜検索に関するオプション＞",
    "　 1) /RECURSIVE　　　再帰指定            2) /SINCE[=日付]   指定日前を対象",
    "   3) /BRFORE[=日付]　指定日以降を対象    4) /EXCLUDE=(ファイル名．．．）",
    "                                            否対象ファイルを指定",
    "   5) /SORT[=タイプ]  ファイルの並べかえ方。",
    "　　　　　　　タイプは、NAME,DATEのいずれか( Default : NAME )",
    "  ＜解凍時に関するオプション＞",
    "   6) /CONF    確認の指定。（エラー時、ディレクトリィ作成時）",
    "   7) /MKDIR   書庫と同じファイル名のディレクトリィを作成する。",
    "   8) /COPY    ターゲットディレクトリィにＣＯＰＹのみ行う。",
    "   9) /IGNORE  転送元ディレクトリィ階層を無視する。",
    "  10) /INFO    内部情報を表示しながら解凍する。",
    "  11) /EMPTY   空ディレクトリィを作成する。",
    "  12) /DOC     書庫以外のファイルのＣＯＰＹをする。",
    "  13) /EXEC    自己解凍書庫を実行して解凍する。",
    "  14) /UNSFX   自己解凍書庫を書庫ファイルに変換する。",
    " Defalut: /R[ECURSIVE] /SO[RT][=NAME] /D[OC] /NOE[MPTY] /NOCON[F] /NOCOP[Y]",
    "          /NOEX[EC] /NOU[NSFX] /NOM[KDIR] /NOIG[NORE] /NOIN[FO]",
    "各オプションの詳細とデファルト解釈についてはドキュメントを参照。",
};

constexpr const char* BANNER_LINES[3] = {
    "KOLDAR  Copyright (C) 1993 the Ventis project",
    "unsfx for LArc/LHarc/ldiff/arc/pak/pkzip  built-in converter designed by the Ventis UNSFX team",
    " ",
};

}  // namespace

void print_help() {
  console_printf(CON_OUT, HELP_LINES[0], PROGRAM_NAME, PROGRAM_VERSION);
  console_write(CON_OUT, "\n");
  for (int i = 1; i < 22; ++i) console_printf(CON_OUT, "%s\n", HELP_LINES[i]);
}

void print_banner() {
  for (const char* line : BANNER_LINES) console_printf(CON_OUT, "%s\n", line);
}

}  // namespace koldar
