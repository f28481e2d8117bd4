#!/usr/bin/env node
// The service's web site and client API as the demo needs them, on 127.0.0.1, port 0; prints
// {"port": N}. Every page is Chinese and every picture is served from here, so nothing the
// program shows reaches for another host.
//   node site.js [--log FILE]
// FILE gets one line "METHOD PATH" per request; the query is left out, as it carries tokens.
// Ends when its standard input closes, or on SIGTERM.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const serveOnLoopback = require('./loopback');

const args = process.argv.slice(2);
const logIndex = args.indexOf('--log');
const logFile = logIndex >= 0 ? args[logIndex + 1] : null;
const staticDir = path.join(__dirname, 'site', 'static');

const escapeHtml = (text) => String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

function page(title, paragraphs, extra = '') {
  const body = paragraphs.map((p) => `<p>${escapeHtml(p)}</p>`).join('\n');
  return `<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>${escapeHtml(title)} - 柯梵云渲染</title>
<style>
body { margin: 0; font-family: "WenQuanYi Micro Hei", "Microsoft YaHei", sans-serif; background: #f4f6fa; color: #333; }
header { background: #3e8ef7; color: #fff; padding: 14px 32px; font-size: 18px; }
main { max-width: 860px; margin: 32px auto; background: #fff; border-radius: 8px; padding: 24px 40px; }
h1 { font-size: 24px; color: #1e3a8a; }
p { line-height: 1.8; }
</style></head>
<body><header>柯梵云渲染</header><main><h1>${escapeHtml(title)}</h1>
${body}
${extra}</main></body></html>
`;
}

// The daily lottery: nine cells filled from the prize list the page asks for, as the service's
// page does; a draw lights the cells in turn and stops on the prize.
function lotteryPage() {
  return `<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>每日抽奖 - 柯梵云渲染</title>
<style>
body { margin: 0; font-family: "WenQuanYi Micro Hei", "Microsoft YaHei", sans-serif;
       background: linear-gradient(#c62828, #e65100); color: #fff; min-height: 100vh; text-align: center; }
h1 { margin: 0 0 6px; padding-top: 28px; font-size: 32px; letter-spacing: 4px; }
.tip { margin: 0 0 20px; color: #ffe0b2; }
.grid { display: grid; grid-template-columns: repeat(3, 132px); gap: 10px; justify-content: center; }
.cell { height: 92px; border-radius: 10px; background: #fff8e1; color: #b71c1c; font-size: 17px;
        display: flex; align-items: center; justify-content: center; }
.cell.lit { background: #ffd54f; box-shadow: 0 0 0 4px #fff inset; }
button { height: 92px; border: 0; border-radius: 10px; background: #ffb300; color: #7f0000;
         font-size: 22px; font-weight: bold; cursor: pointer; }
#result { margin-top: 18px; font-size: 18px; min-height: 26px; }
</style></head>
<body><h1>每日抽奖</h1><p class="tip">每天一次免费抽奖机会，奖品直接发放到账户</p>
<div class="grid" id="grid"></div><div id="result">奖品加载中…</div>
<script>
const order = [0, 1, 2, 5, 8, 7, 6, 3];
fetch('/member/activity/prizes').then((r) => r.json()).then((prizes) => {
  const grid = document.getElementById('grid');
  const cells = [];
  for (let i = 0; i < 9; ++i) {
    if (i === 4) {
      const b = document.createElement('button');
      b.textContent = '开始抽奖';
      b.onclick = () => draw(cells, prizes, b);
      grid.appendChild(b);
      cells.push(null);
      continue;
    }
    const c = document.createElement('div');
    c.className = 'cell';
    c.textContent = prizes[order.indexOf(i)];
    grid.appendChild(c);
    cells.push(c);
  }
  document.getElementById('result').textContent = '点击“开始抽奖”试试手气';
});
function draw(cells, prizes, button) {
  button.disabled = true;
  const stop = 16 + Math.floor(Math.random() * 8);
  let step = 0;
  const tick = () => {
    cells.forEach((c) => c && c.classList.remove('lit'));
    cells[order[step % 8]].classList.add('lit');
    if (++step <= stop) return setTimeout(tick, 60 + step * 8);
    document.getElementById('result').textContent = '恭喜获得：' + prizes[(step - 1) % 8];
  };
  tick();
}
</script></body></html>
`;
}

const prizes = ['渲染券 5 元', '谢谢参与', '黄金会员 7 天', '渲染券 10 元', '谢谢参与', '余额 2 元', '渲染券 20 元', '再来一次'];

// Pages by path; the member pages behind the login hop ("auth") by where they lead.
const pages = {
  '/': () => page('柯梵云渲染', ['3ds Max 场景云渲染：提交场景，云端渲染，结果自动下载。']),
  '/index/index/activity': () => page('活动中心', ['双十二充值狂欢：充500送120，渲染券限时领取。', '新年渲染节：每日签到领渲染券。']),
  '/index/index/vip': () => page('会员中心', ['黄金会员享渲染9.5折，任务优先排队。']),
  '/index/index/help2': () => page('帮助中心', ['登录失败时，请检查网络连接，或联系在线客服。']),
  '/index/index/price': () => page('价格说明', ['按核时计费，渲染完成后按实际用时结算。']),
  '/member/task/downloadsource': () => page('下载源文件', ['源文件保留30天，可在此下载提交时打包的场景。']),
  '/member/activity': lotteryPage,
  '/member/acount/pay': () => page('账户充值', ['请选择充值金额：100元、200元、500元。', '本页为本机演示，不会发生实际支付。']),
  '/member/notice': () => page('用户须知', ['请确认场景中的贴图、代理文件均已随场景提交。', '渲染费用从账户余额中扣除。']),
  '/chat': () => page('在线客服', ['客服在线时间：每天 9:00 - 22:00。']),
  '/speedtest/': () => page('网络诊断', ['本机演示站点：网络连接正常。']),
  '/yydh/make': () => page('一键动画', ['上传全景图，自动生成漫游动画。']),
  '/notice/2026-12-10': () => page('系统维护公告', ['12月20日凌晨2:00-4:00系统维护升级，期间暂停任务提交。']),
  '/activity/double12': () => page('双十二充值狂欢', ['充500送120，渲染券限时领取。']),
  '/activity/newyear': () => page('新年渲染节', ['充值满500元送120元，渲染券限时领取。']),
  '/help/corona': () => page('Corona 10 渲染器', ['Corona 10 渲染器已全面支持，欢迎体验。']),
  '/vip': () => page('黄金会员', ['黄金会员专享9.5折。']),
};
const toPages = { userPay: '/member/acount/pay', userNotice: '/member/notice' };

function pageFor(url) {
  if (url.pathname === '/member/passport/auth')
    return pages[url.searchParams.get('redirect')];
  if (url.pathname === '/member/passport/toPage')
    return pages[toPages[url.searchParams.get('page')]];
  if (url.pathname.startsWith('/member/result/'))
    return () => page('下载渲染结果', [`订单 ${url.pathname.slice('/member/result/'.length)} 的渲染结果可在客户端中下载。`]);
  return pages[url.pathname];
}

function send(res, status, type, body) {
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (logFile) fs.appendFileSync(logFile, `${req.method} ${url.pathname}\n`);
  if (req.method === 'POST' && url.pathname === '/api/client/v1/sendResultToEmail.v2') {
    req.resume();
    return req.on('end', () => send(res, 200, 'application/json', JSON.stringify({ code: 200, msg: 'success' })));
  }
  if (url.pathname === '/member/activity/prizes')
    return send(res, 200, 'application/json; charset=utf-8', JSON.stringify(prizes));
  if (url.pathname.startsWith('/static/')) {
    const file = path.join(staticDir, path.normalize(url.pathname.slice('/static/'.length)));
    if (file.startsWith(staticDir + path.sep) && file.endsWith('.png') && fs.existsSync(file))
      return send(res, 200, 'image/png', fs.readFileSync(file));
  }
  const make = pageFor(url);
  if (make) return send(res, 200, 'text/html; charset=utf-8', make());
  return send(res, 404, 'text/html; charset=utf-8', page('页面不存在', ['您访问的页面不存在或已下线。']));
});
serveOnLoopback(server);
