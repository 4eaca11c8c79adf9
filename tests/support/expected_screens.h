#pragma once
// What the program shows, as the menu tests and the runs of the real program
// alike expect it: the banner, with this build's version, and the menu of the
// typical DCP start.

#include <string>
#include <vector>

#include "version.h"

namespace velnosta::testing {

// Row 1 of the screen and the first line of the usage text. Its text itself
// is pinned once, by the usage text of logic/run_frame_test.
inline const std::string kBanner = std::string("velnosta.exe Ver ") + kVersion;

// The typical DCP start (GAME.DCP, dcp=2, drives a: and b:), rows 1 to 13,
// in the frame that `top` and `bottom` draw: waku's default, rounded, unless
// given.
inline std::vector<std::string> typical_dcp_menu(const std::string& top = "╭────────────────────────╮",
                                                 const std::string& bottom = "╰────────────────────────╯") {
    return {
        kBanner,
        "",
        "DCP FILE:[GAME.DCP (他ﾌｧｲﾙ 0 個)]",
        top + "    f[off] :ディスクを強制的に初期化する",
        "│  Floppy Disk Drive a:  │    a[off] :全トラックをコピーする",
        "│  Floppy Disk Drive b:  │    c[off] :書き込み時にベリファイ",
        bottom + "    s[off] :未使用ﾄﾗｯｸのﾌｫｰﾏｯﾄを行わない",
        "                              o[off] :表GVRAMをﾃﾞｰﾀﾊﾞｯﾌｧとして使用",
        "                              u[off] :裏GVRAMをﾃﾞｰﾀﾊﾞｯﾌｧとして使用",
        "                              n[off] :EMSﾒﾓﾘを使用しない",
        "                              t[ on] :終了時に使用時間を表示する",
        "                              e[ on] :EMSの使用状況を表示する",
        "                              b[ on] :コピー終了時にベルを鳴らす",
    };
}

}  // namespace velnosta::testing
