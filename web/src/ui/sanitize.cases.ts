// Shared by the unit tests and the end-to-end run of the same cases inside the web view.

/** Hostile input and what must remain of it. */
export const XSS_CASES: ReadonlyArray<readonly [string, string]> = [
  ["<p>a</p><script>alert(1)</script>", "<p>a</p>"],
  ["<svg onload=alert(1)><circle r=1></circle></svg>", '<svg><circle r="1"></circle></svg>'],
  ["<img src=x onerror=alert(1)>", '<img src="x">'],
  ['<p OnClick="x()" class="k">t</p>', '<p class="k">t</p>'],
  ['<a href=" jAvA&#115;cript:alert(1)">x</a>', "<a>x</a>"],
  ['<a href="java&#x09;script:alert(1)">x</a>', "<a>x</a>"],
  ['<a href="&#x0A;&#1;javascript:alert(1)">x</a>', "<a>x</a>"],
  ['<a href="\u0001\u001fjavascript:alert(1)">x</a>', "<a>x</a>"],
  ['<a href="java\nscript:alert(1)" rel="noopener">x</a>', '<a rel="noopener">x</a>'],
  ['<a href="VBScript:msgbox(1)">x</a>', "<a>x</a>"],
  ['<a href="data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==">x</a>', "<a>x</a>"],
  ['<img src="DATA:image/svg+xml,x">', "<img>"],
  [
    '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>',
    "<svg><a><text>x</text></a></svg>",
  ],
  [
    '<svg><animate attributeName="href" values="javascript:alert(1)"></animate></svg>',
    '<svg><animate attributeName="href"></animate></svg>',
  ],
  ["<svg><script>alert(1)</script></svg><p>b</p>", "<svg></svg><p>b</p>"],
  [
    '<form action="javascript:alert(1)"><button formaction="javascript:x">b</button></form>',
    "<form><button>b</button></form>",
  ],
  ["<style>p{color:red}</style><p>s</p>", "<p>s</p>"],
  ['<iframe src="https://example.com"></iframe><p>f</p>', "<p>f</p>"],
  ['<iframe srcdoc="<script>alert(1)</script>"></iframe>', ""],
  ['<object data="x.swf"></object><embed src="x.swf"><p>o</p>', "<p>o</p>"],
  ['<noscript><p title="</noscript><img src=x onerror=alert(1)>"></p></noscript>', ""],
  ["<template><img src=x onerror=alert(1)></template>", '<template><img src="x"></template>'],
  [
    "<details open ontoggle=alert(1)><summary>s</summary></details>",
    '<details open=""><summary>s</summary></details>',
  ],
  [
    '<audio-recorder id="recording-1-abc" status="error" errormessage="x" onmouseover="alert(1)"></audio-recorder>',
    '<audio-recorder id="recording-1-abc" status="error" errormessage="x"></audio-recorder>',
  ],
  [
    '<mark onclick="alert(1)">m</mark><a href="https://example.com" onfocus="x" target="_blank">l</a>',
    '<mark>m</mark><a href="https://example.com" target="_blank">l</a>',
  ],
];

/** Safe HTML that must come back byte-identical: every node and mark of the note, and the recorder elements. */
export const KEEP_CASES: readonly string[] = [
  "",
  "plain text, no markup",
  "<p>Hello <strong>bold</strong> <em>italic</em> <s>strike</s> <u>under</u> <code>code</code></p>",
  "<h1>One</h1><h2>Two</h2><h3>Three</h3><h4>Four</h4><h5>Five</h5><h6>Six</h6>",
  "<ul><li><p>a</p></li><li><p>b</p><ol><li><p>c</p></li></ol></li></ul>",
  '<ol start="3"><li><p>three</p></li></ol>',
  '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><label><input type="checkbox" checked="checked"><span></span></label><div><p>done</p></div></li><li data-type="taskItem" data-checked="false"><label><input type="checkbox"><span></span></label><div><p>todo</p></div></li></ul>',
  '<blockquote><p>quoted</p></blockquote><pre><code class="language-js">let a = 1 &lt; 2;\n  indented</code></pre><hr>',
  "<p>line<br>break and <mark>highlight</mark></p>",
  '<p><a target="_blank" rel="noopener noreferrer nofollow" href="https://example.com/a?b=1&amp;c=2">link</a> <a href="mailto:x@example.com">mail</a></p>',
  '<p><a href="/relative">rel</a> <a href="#frag">frag</a> <a href="https://example.com/javascript:ok">path</a></p>',
  '<audio-recorder id="recording-1712345678901-k3j9x" status="recording"></audio-recorder>',
  '<audio-recorder id="recording-1-a" status="error" errormessage="No recording available"></audio-recorder><p>after</p>',
  '<recording-placeholder id="recording-2-b" status="transcribing"></recording-placeholder>',
  "<p>Ünïcödé — “quotes” &amp; &lt;angle&gt; 🎙️</p>",
  '<p style="text-align: center" class="x">styled</p>',
];
