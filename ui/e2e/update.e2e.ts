// The update banner against the real core: the core's updater checks a
// loopback HTTPS server the test starts (a throwaway CA, a package signed by
// minisign here), installs into a temporary program folder, and the maker's
// version file is answered by routing its request. Nothing leaves the machine.

import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpsServer, type Server } from "node:https";
import { createServer as createTcpServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";

import type { BrowserContext, Locator, Page } from "@playwright/test";
import { expectThemed, type Prescribed } from "./contrast";
import { expect, test as base } from "./fixtures";
import { HeadlessCore } from "./headless-core";

const SITE = "https://dovex.invalid";

const texts = {
  en: {
    library: "All Scripts",
    available: "v9.0.0 is available",
    update: "Update",
    relaunch: "Relaunch",
    manualBar: "v9.0.0 is available (please download manually)",
    download: "Download",
    refused: "Server connection refused. Please check your firewall settings.",
    certificate: "Security certificate verification failed. You may be on a corporate network.",
    howToFix: "How to fix",
    manual: "Manual",
    execute: "Execute",
  },
  ja: {
    library: "すべてのスクリプト",
    available: "v9.0.0 が利用可能です",
    update: "更新する",
    relaunch: "再起動",
    manualBar: "v9.0.0 が利用可能です（手動でダウンロードしてください）",
    download: "ダウンロード",
    refused: "サーバーへの接続が拒否されました。ファイアウォールの設定を確認してください。",
    certificate: "セキュリティ証明書の検証に失敗しました。社内ネットワーク環境の可能性があります。",
    howToFix: "対処方法を見る",
    manual: "手動",
    execute: "実行",
  },
};

// A CA, a server certificate for 127.0.0.1 it signs, a minisign key pair, and
// the program folder an update replaces, all in one temporary folder.
interface UpdateSite {
  dir: string;
  installDir: string;
  server: Server;
  endpoint: string;
  environment: Record<string, string>;
}

function makeMaterials(dir: string) {
  writeFileSync(
    path.join(dir, "openssl.cnf"),
    "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Dovex Test CA\n" +
      "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n" +
      "[server]\nbasicConstraints = CA:FALSE\nsubjectAltName = IP:127.0.0.1\nextendedKeyUsage = serverAuth\n",
  );
  const key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes".split(" ");
  const run = (program: string, args: string[]) => execFileSync(program, args, { cwd: dir, stdio: "ignore" });
  run("openssl", ["req", "-x509", "-config", "openssl.cnf", "-extensions", "ca", ...key,
                  "-keyout", "ca.key", "-out", "ca.pem", "-days", "2"]);
  run("openssl", ["req", "-new", "-config", "openssl.cnf", ...key, "-keyout", "server.key",
                  "-out", "server.csr", "-subj", "/CN=127.0.0.1"]);
  run("openssl", ["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "1",
                  "-out", "server.pem", "-days", "2", "-extfile", "openssl.cnf", "-extensions", "server"]);
  run("minisign", ["-G", "-W", "-p", "k.pub", "-s", "k.key"]);
  mkdirSync(path.join(dir, "new"));
  writeFileSync(path.join(dir, "new", "dovex"), "new program");
  run("tar", ["-czf", "package.tar.gz", "-C", "new", "."]);
  // The signed trusted comment names the package's own version, the manifest's.
  run("minisign", ["-S", "-s", "k.key", "-m", "package.tar.gz", "-t", "dovex version:9.0.0"]);
}

// A port nothing listens on: taken from the system, then let go.
async function closedPort(): Promise<number> {
  const server = createTcpServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as { port: number };
  await new Promise((resolve) => server.close(resolve));
  return port;
}

interface Options {
  // Whether the update server answers; without it the check's connection is refused.
  serveUpdate: boolean;
  // The host the manifest names for the package: another name than the
  // certificate's (127.0.0.1) fails the download's certificate check.
  packageHost: string;
}

const test = base.extend<Options & { site: UpdateSite }>({
  serveUpdate: [true, { option: true }],
  packageHost: ["127.0.0.1", { option: true }],
  site: async ({ serveUpdate, packageHost }, use) => {
    const dir = mkdtempSync(path.join(tmpdir(), "dovex-e2e-update-"));
    makeMaterials(dir);
    const installDir = path.join(dir, "app");
    mkdirSync(installDir);
    writeFileSync(path.join(installDir, "dovex"), "old program");
    const read = (name: string) => readFileSync(path.join(dir, name));
    let packageUrl = "";
    const server = createHttpsServer({ key: read("server.key"), cert: read("server.pem") }, (request, response) => {
      if (request.url === "/package.tar.gz") {
        response.writeHead(200, { "Content-Type": "application/gzip" }).end(read("package.tar.gz"));
        return;
      }
      const manifest = {
        version: "9.0.0",
        notes: "",
        pub_date: "2026-12-01T00:00:00Z",
        platforms: {
          "linux-x86_64": { url: packageUrl, signature: read("package.tar.gz.minisig").toString() },
        },
      };
      response.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(manifest));
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const port = serveUpdate ? (server.address() as { port: number }).port : await closedPort();
    packageUrl = `https://${packageHost}:${port}/package.tar.gz`;
    const endpoint = `https://127.0.0.1:${port}/latest.json`;
    const environment = {
      DOVEX_UPDATER_ENDPOINT: endpoint,
      DOVEX_UPDATER_PUBLIC_KEY: read("k.pub").toString(),
      DOVEX_UPDATER_CA_FILE: path.join(dir, "ca.pem"),
      DOVEX_UPDATE_INSTALL_DIR: installDir,
      // The proxy question is answered from the environment, never by the desktop's settings.
      no_proxy: "*",
    };
    await use({ dir, installDir, server, endpoint, environment });
    await new Promise((resolve) => server.close(resolve));
    rmSync(dir, { recursive: true, force: true });
  },
  core: async ({ site }, use) => {
    const core = new HeadlessCore(site.environment);
    await use(core);
    await core.stop();
  },
});

// The maker's version file, answered by the test; null: not found.
async function routeVersionFile(context: BrowserContext, file: object | null) {
  await context.route(`${SITE}/version.json`, (route) =>
    route.fulfill(
      file === null
        ? { status: 404, headers: { "Access-Control-Allow-Origin": "*" }, body: "" }
        : { status: 200, headers: { "Access-Control-Allow-Origin": "*" }, contentType: "application/json",
            body: JSON.stringify(file) },
    ),
  );
}

interface Opened {
  core: HeadlessCore;
  context: BrowserContext;
  openWindow: (path: string) => Promise<Page>;
}

async function openMain({ core, context, openWindow }: Opened, language: "en" | "ja", versionFile: object | null) {
  await core.call("set_setting", { key: "language", value: language });
  await routeVersionFile(context, versionFile);
  const page = await openWindow("/");
  await expect(page.getByRole("heading", { name: texts[language].library })).toBeVisible();
  return page;
}

// The narrowest window the program allows, the width where Japanese texts ran
// out of room, and a wide one.
const WIDTHS = [900, 1024, 1440];
const SHOTS = process.env.DOVEX_E2E_SHOTS;

/** A text shown whole: nothing of it cut at its end or clamped to fewer lines, and inside the window. */
async function expectWhole(page: Page, text: Locator) {
  await expect(text).toBeVisible();
  const cut = await text.evaluate((element) => ({
    across: element.scrollWidth > element.clientWidth + 1,
    down: element.scrollHeight > element.clientHeight + 1,
  }));
  expect(cut).toEqual({ across: false, down: false });
  const box = (await text.boundingBox())!;
  expect(box.x).toBeGreaterThanOrEqual(0);
  expect(box.x + box.width).toBeLessThanOrEqual(page.viewportSize()!.width);
}

/**
 * While a script runs and the notice shows its reason: at each width the
 * reason reads whole, every button of the notice is in the window, and the
 * running snake's picture has its room.
 */
async function expectNoticeAndSnakeFit(page: Page, reason: string, buttons: string[], name: string, info: { outputPath(name: string): string }) {
  const banner = page.getByTestId("update-banner");
  const snake = page.getByTestId("running-indicator");
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: 700 });
    await expectWhole(page, banner.getByText(reason, { exact: true }));
    for (const button of buttons) {
      const box = (await banner.getByRole("button", { name: button }).boundingBox())!;
      expect(box.x + box.width, button).toBeLessThanOrEqual(width);
    }
    await expect(snake).toBeVisible();
    const picture = (await snake.getByRole("img").boundingBox())!;
    const room = (await snake.boundingBox())!;
    expect(room.width, `the snake at ${width} px`).toBeGreaterThanOrEqual(picture.width);
    expect(picture.x).toBeGreaterThanOrEqual(room.x);
    expect(picture.x + picture.width).toBeLessThanOrEqual(room.x + room.width);
    for (const theme of width === WIDTHS[0] ? ["snow", "kanagawa"] : []) {
      await page.evaluate((id) => document.documentElement.setAttribute("data-theme", id), theme);
      const file = `${name}-${width}-${theme}.png`;
      await page.screenshot({ path: SHOTS ? `${SHOTS}/${file}` : info.outputPath(file) });
    }
  }
}

const LONG_RUN = "import time\nprint('working', flush=True)\ntime.sleep(600)\n";

const makeLongJob = (core: HeadlessCore) =>
  core.call("create_script", { req: { name: "Long job", description: "", code: LONG_RUN, group_name: null, script_type: null } });

async function startLongRun(page: Page, execute: string) {
  await page.getByRole("row").filter({ hasText: "Long job" }).getByRole("button", { name: execute }).click();
  await expect(page.getByTestId("running-indicator")).toBeVisible();
}

// The reason of a failed check or download and the check's triangle are the red accent.
const RED_REASON: Prescribed = { variables: ["accent-red"], why: "a failed check's or download's reason is the red accent" };

const desktop = (core: HeadlessCore) => core.call<{ opened: string[]; restarts: number }>("headless:desktop");

for (const language of ["en", "ja"] as const) {
  const t = texts[language];

  test.describe(`an offered update (${language})`, () => {
    test("downloads, installs into the program folder, then relaunches", async ({ core, context, openWindow, site }, info) => {
      const page = await openMain({ core, context, openWindow }, language, null);
      const banner = page.getByTestId("update-banner");
      await expect(banner).toContainText(t.available, { timeout: 60_000 });
      await page.screenshot({ path: info.outputPath(`update-offered-${language}.png`) });
      await expectThemed(banner, "an offered update");

      await banner.getByRole("button", { name: t.update }).click();
      await expect(banner.getByRole("button", { name: t.relaunch })).toBeVisible({ timeout: 60_000 });
      expect(readFileSync(path.join(site.installDir, "dovex"), "utf8")).toBe("new program");
      await page.screenshot({ path: info.outputPath(`update-downloaded-${language}.png`) });
      await expectThemed(banner, "a downloaded update");

      expect((await desktop(core)).restarts).toBe(0);
      await banner.getByRole("button", { name: t.relaunch }).click();
      await expect.poll(async () => (await desktop(core)).restarts).toBe(1);
    });
  });

  test.describe(`a download that fails (${language})`, () => {
    test.use({ packageHost: "localhost" });

    test("its reason reads whole beside the running snake from the narrowest window up", async ({ core, context, openWindow }, info) => {
      await makeLongJob(core);
      const page = await openMain({ core, context, openWindow }, language, null);
      await startLongRun(page, t.execute);
      const banner = page.getByTestId("update-banner");
      await banner.getByRole("button", { name: t.update }).click({ timeout: 15_000 });
      await expect(banner).toContainText(t.certificate, { timeout: 15_000 });
      await expectThemed(banner, "a failed download", [RED_REASON]);
      await expectNoticeAndSnakeFit(page, t.certificate, [t.howToFix, t.manual], `update-download-failed-${language}`, info);
      await banner.getByRole("button", { name: t.manual }).click();
      await expect.poll(async () => (await desktop(core)).opened).toEqual([`${SITE}/${language}/download/`]);
    });
  });

  test.describe(`a check that cannot connect (${language})`, () => {
    test.use({ serveUpdate: false });

    test("a newer version in the version file: the manual-download bar opens only an https page",
      async ({ core, context, openWindow }, info) => {
        // Not https: the download page of the language is opened instead.
        const page = await openMain({ core, context, openWindow }, language,
                                    { version: "9.0.0", download_url: "http://downloads.example.test/dovex.tgz" });
        const banner = page.getByTestId("update-banner");
        await expect(banner).toContainText(t.manualBar, { timeout: 60_000 });
        await page.screenshot({ path: info.outputPath(`update-manual-${language}.png`) });
        await expectThemed(banner, "a manual download");
        await banner.getByRole("button", { name: t.download }).click();
        await expect.poll(async () => (await desktop(core)).opened).toEqual([`${SITE}/${language}/download/`]);
      });

    test("no version file: the reason and How to fix", async ({ core, context, openWindow }, info) => {
      const page = await openMain({ core, context, openWindow }, language, null);
      const banner = page.getByTestId("update-banner");
      await expect(banner).toContainText(t.refused, { timeout: 60_000 });
      await page.screenshot({ path: info.outputPath(`update-failed-${language}.png`) });
      await expectThemed(banner, "a failed check", [RED_REASON]);
      await banner.getByRole("button", { name: t.howToFix }).click();
      await expect.poll(async () => (await desktop(core)).opened).toEqual([`${SITE}/${language}/corporate-network/`]);
      await banner.getByRole("button", { name: language === "en" ? "Close" : "閉じる" }).click();
      await expect(banner).toHaveCount(0);
    });

    test("the reason reads whole beside the running snake from the narrowest window up", async ({ core, context, openWindow }, info) => {
      await makeLongJob(core);
      const page = await openMain({ core, context, openWindow }, language, null);
      await startLongRun(page, t.execute);
      await expect(page.getByTestId("update-banner")).toContainText(t.refused, { timeout: 20_000 });
      await expectNoticeAndSnakeFit(page, t.refused, [t.howToFix], `update-check-failed-${language}`, info);
    });
  });
}
