import type en from "../en/prompt";
import type { TextsOf } from "../texts";

// The "prompt" texts in Japanese: the same keys, placeholders and code as the English ones.
const prompt: TextsOf<typeof en> = {
  generated:
    "※このプロンプトは Dovex（Python スクリプト実行アプリ）が自動生成しました。以下のルールはアプリの動作に基づいています。",
  instructions: {
    heading: "# 指示",
    s1: "1. まず最後の「やりたいこと」を読んでください。",
    s2: "2. 不明な点があれば、1つずつ質問してください。",
    s3: "3. 質問は専門用語を使わず、わかりやすい言葉でお願いします。",
    s4: "4. すべて明確になったら、これからスクリプトを書くと伝えてください。",
    s5: "5. スクリプトは部分的な断片ではなく、必ず全文を出力してください。",
    s6: "6. 仮定した点には `# Assumption:` コメントを付けてください。",
    s7: "7. コードの後に、改善案を1〜3個提案してください。",
    s8: "8. 修正を頼んだときも、スクリプト全文を出力してください。",
    s9: "9. 依頼された部分だけを変更し、それ以外はそのままにしてください。",
  },
  ioRules: {
    heading: "# 入出力の規約",
    intro: "スクリプトは Dovex の中で実行され、次のようにデータをやり取りします。",
    input: "- 入力: `sys.argv[1]` で inputs.json のパスを受け取り、`json.load()` で変数を読み込む",
    allStrings:
      "- 値はフィールドの種類ごとに変換済みで届きます: 数値は `int` または `float`、チェックボックスは文字列 \"true\" / \"false\"、その他の種類は文字列、未入力の任意フィールドは `None`",
    mustUseBracket:
      "- 入力は必ず `inputs[\"name\"]` の形で読んでください。`get()` やキー・値のループなど他の書き方は使わないでください。Dovex はコード中のこの形を探して変数を見つけます",
    output: "- 出力: 結果は `print()` で出力する（リアルタイムに表示されます）",
    error: "- エラー: `print(..., file=sys.stderr)` を使う",
    progress: "- 時間のかかる処理では、動いていることがわかるよう進捗を出力する",
    userLang: "- スクリプトが出力するメッセージはユーザーの言語で書く",
    noInputsEdit: "- inputs.json は実行のたびに Dovex が書き出します。ユーザーが編集することはありません",
    promptConsole: "- うまく動かないときは、ユーザーにコンソール出力を貼り付けてもらう",
    numericHeading: "## 数値フィールド",
    numericIntro: "数値でない入力は実行前に Dovex が拒否するので、スクリプトは次の型を前提にできます:",
    numericRule1: "- `integer_only: true` のフィールド → `int` で届く",
    numericRule2: "- その他の数値フィールド → `float` で届く",
    numericRule3: "- `allow_empty: true` で未入力 → `None` で届く（`is not None` で確認）",
    numericRule4: "- `int()` や `float()` で再変換しない",
    numericExampleHeading: "例:",
    numericExampleCode:
      "```python\ncount = inputs[\"count\"]  # int\nrate = inputs[\"rate\"]  # float\nif inputs[\"limit\"] is not None:\n    limit = inputs[\"limit\"]\n```",
  },
  fieldDesign: {
    heading: "# 入力フィールド設計のガイドライン",
    intro: "コードを書く前に、入力フィールドの一覧（名前・種類・任意かどうか）を提案し、ユーザーに確認してもらってください。",
    multiRowHeading: "## 繰り返し行",
    multiRowIntro: "同じ種類の行を複数入力する場合（例: 品目と数量）:",
    multiRowRule1: "- 列と行ごとに1フィールドとし、行番号を末尾に付ける（item1, qty1, … item5, qty5）",
    multiRowRule2: "- 区切り文字（カンマ・改行）やリスト型フィールドで行を表さない",
    multiRowRule3: "- 必須は1行目だけ",
    multiRowRule4: "- 2行目以降はすべて `allow_empty: true`",
    multiRowRule5: "- 指定がなければ5行用意する",
    multiRowExampleHeading: "行の読み込み例:",
    multiRowExampleCode:
      "```python\nrows = [\n    (inputs[\"item1\"], inputs[\"qty1\"]),\n    (inputs[\"item2\"], inputs[\"qty2\"]),\n    (inputs[\"item3\"], inputs[\"qty3\"]),\n]\nrows = [(item, qty) for item, qty in rows if item]\n```",
    embedHeading: "## フィールド定義の埋め込み（必須）",
    embedIntro: "Dovex はスクリプト内のコメントブロックから入力フィールドを読み取ります。import の直後、try ブロックの前に置いてください。",
    embedFormatHeading: "形式:",
    embedFormatCode:
      "# === dovex:fields ===\n# {\n#   \"fields\": [\n#     {\"name\": \"item1\", \"label\": \"品目1\", \"field_type\": \"select\", \"options\": [\"Item A\", \"Item B\"], \"timing\": \"runtime\"},\n#     {\"name\": \"qty1\", \"label\": \"数量1\", \"field_type\": \"number\", \"integer_only\": true, \"min_val\": 1, \"timing\": \"runtime\"},\n#     {\"name\": \"item2\", \"label\": \"品目2\", \"field_type\": \"select\", \"options\": [\"Item A\", \"Item B\"], \"allow_empty\": true, \"timing\": \"runtime\"},\n#     {\"name\": \"qty2\", \"label\": \"数量2\", \"field_type\": \"number\", \"integer_only\": true, \"min_val\": 1, \"allow_empty\": true, \"timing\": \"runtime\"}\n#   ]\n# }\n# === /dovex:fields ===",
    embedRulesHeading: "ルール:",
    embedRule1: "- 必ず開始マーカー `# === dovex:fields ===` と終了マーカー `# === /dovex:fields ===` で囲む",
    embedRule2: "- JSON の各行の先頭に \"# \" を付ける",
    embedRule3: "- 各フィールドの必須キー: `name`, `field_type`。推奨: `timing`",
    embedRule4:
      "- 任意キー: `multiple`, `allow_empty`, `options`, `extensions`, `min_val`, `max_val`, `integer_only`, `pattern`, `default_value`",
    embedRule5: "- `label` はユーザーに見える表示名、`name` は inputs.json のキー",
    embedRule6:
      "- `field_type` に使える値: `text`, `number`, `select`, `file`, `directory`, `checkbox`, `date`, `username`, `password`",
    embedRule7: "- `timing` は既定で \"runtime\"（実行のたびに入力）。固定値を求められたときだけ \"preset\" にする",
    embedRule8: "- file・directory・username・password のフィールドには `default_value` を付けない（Dovex が破棄します）",
    embedRule9: "- 繰り返し行の2行目以降はすべて `allow_empty: true`",
    embedRule10: "- `extensions` はカンマ区切りの1つの文字列で書く（例: \"xlsx, csv\"）",
  },
  variables: {
    singleHeading: "# 入力変数（単一値）",
    tableHeader: "| 変数名 | 型 | 備考 |",
    tableSeparator: "|--------|------|------|",
    checkboxNote: "\"true\" / \"false\"（文字列）",
    sensitiveNote: "認証情報（値はマスクされます）",
    selectNote: "選択肢: {{options}}",
    extensionsNote: "対応拡張子: {{extensions}}",
    singleAccess: "各値は `inputs[\"変数名\"]` で読み取ります。",
    checkboxHeading: "## チェックボックスの扱い",
    checkboxIntro: "チェックボックスの値は文字列です。次のパターンを使ってください:",
    multiHeading: "# 入力変数（複数値 / リスト）",
    multiAccess: "これらの変数はそれぞれ文字列のリストです。",
    multiNote: "1件だけでもリストです。for ループで処理してください。",
    freeDefine: "このスクリプトにはまだ入力フィールドがありません。必要なフィールドを定義し、上の説明どおりに定義を埋め込んでください。",
    jsonStructure: "inputs.json の構造（値はすべて文字列）:",
    optionalNote: "任意（未入力の場合あり）",
    optionalHeading: "## 任意（未入力）フィールドの扱い",
    optionalIntro: "未入力の任意フィールドは `None` で届きます。使う前に確認してください:",
    optionalJsonComment: "未入力時は null",
  },
  codingRules: {
    heading: "# コーディングルール",
    chardet: "- テキストファイル（CSV など）は読む前に chardet で文字コードを判定する（業務データは Shift-JIS が多い）:",
    writeUtf8: "- 出力ファイルは UTF-8 で書く",
    pathJoin: "- パスは文字列の連結ではなく `os.path.join()`（または `pathlib`）で結合する",
    outputDir: "- 出力ファイルは入力ファイルと同じフォルダに保存し、出力先のパスを表示する",
    timestamp: "- 出力ファイル名にタイムスタンプを付けるか、上書きするかをユーザーに確認する",
    tryCatch: "- ファイル操作は try-except で囲み、エラーは標準エラーに出力する",
    showProgress: "- 各ステップで進捗を出力する",
    useUnusedVars: "- 入力変数はすべて使う。使わないフィールドは定義しない",
    noPip: "- pip install は使えません。下に挙げた同梱ライブラリだけが使えます",
    playwrightWrapper: "- ブラウザ自動化では `dovex_browser` モジュールの `open_browser()` でページを取得し、ブラウザは閉じない",
  },
  environment: {
    heading: "# 実行環境",
    python: "- Python {{version}}",
    locales: '- 実行中に設定できるロケール: {{names}}（locale.setlocale(locale.LC_ALL, "{{first}}") が使えます）',
    librariesHeading: "# 同梱ライブラリ（import 可能）",
    reportlabFont:
      "- フォントは同梱されていません。reportlab で日本語を使うときは日本語グリフを持つシステムのフォントを登録する（Debian では fonts-noto-cjk が /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc を入れます）",
    stdlib: "（Python 標準ライブラリもすべて使えます）",
  },
  currentCode: {
    heading: "# 現在のコード",
  },
  whatToDo: {
    heading: "# やりたいこと",
    placeholder: "（ここにスクリプトでやりたいことを書いてください。例:「選んだ Excel ファイルを読み、顧客ごとの金額を合計して新しいシートに書き出す」）",
    placeholderWithCode: "（ここに上のコードをどう変えたいかを書いてください。例:「合計を入力ファイルと同じフォルダの CSV にも書き出す」）",
  },
  browserRules: {
    heading: "# ブラウザ自動化スクリプトのルール",
    wrapper: "- ページは必ず `dovex_browser` の `open_browser()` で取得する",
    usage: "- `open_browser()` がブラウザ・プロファイル・ボット検知回避を選びます。Playwright の起動関数を直接呼ばない",
    noClose: "- ブラウザやコンテキストは閉じない（閉じるのはユーザーです）",
    wait: "- ページ遷移の後に `page.wait_for_load_state()` を入れる",
    template: "次のテンプレートに沿ってコードを整形してください:",
  },
  browserWhatToDo: {
    codegenReformat:
      "上のコードは Playwright codegen で記録したものです。次のように書き直してください:\n1. launch・browser・context のコードをすべて削除する。\n2. 先頭に `from dovex_browser import open_browser` と `page = open_browser()` を追加する。\n3. ページ・コンテキスト・ブラウザを閉じる呼び出しを削除する。\n4. inputs.json を `sys.argv[1]` から読み込む。\n5. 直書きの値は、適切なものを入力変数に置き換える。\n6. ページ操作はすべて残す。\n7. 進捗は `print()` で、エラーは標準エラーに出力する。",
    placeholder: "（ここにブラウザでやりたいことを書いてください。例:「サイトにログインし、今月の請求書をダウンロードして選んだフォルダに保存する」）",
    placeholderWithCode: "（ここにスクリプトで追加・変更したいことを書いてください。例:「検索語を入力フィールドから受け取る」）",
  },
};

export default prompt;
