import type { TextsOf } from "../texts";
import type en from "../en/ui";

const ui: TextsOf<typeof en> = {
  common: {
    loading: "読み込み中...",
    edit: "編集",
    delete: "削除",
    cancel: "キャンセル",
    close: "閉じる",
    execute: "実行",
    stop: "停止",
    copied: "コピー済み",
    browse: "参照",
    console: "コンソール",
    waiting: "実行待機中...",
    noOutput: "出力なし",
  },
  placeholder: {
    notAvailable: "この画面はまだ利用できません",
  },
};

export default ui;
