// Velmo Terminal, the receive audio on the page: "Hören", the volume, the level, the "belegt"
// lamp and the audio's own message line. The program sends one binary WebSocket message per
// 20 ms frame (header: format, flags, level in dBFS, 0, sequence; then the payload) in the
// format the page asked for: Opus where the browser decodes it (WebCodecs, secure contexts
// only) and plays it through an AudioWorklet, IMA ADPCM elsewhere, decoded here and played
// in scheduled buffers. Either way playback starts after START_MS, never holds more than
// MAX_MS, and after running dry refills to START_MS: the delay stays bounded. A delay that
// stays above what the jitter needs loses a frame a second until it is down again.
// seite.js owns the socket and calls velmoTon.zustand / .rahmen / .getrennt.
"use strict";
(() => {
  const START_MS = 60, MAX_MS = 250, RAHMEN_MS = 20, ADPCM_RATE = 8000, OPUS_RATE = 16000;
  const BELEGT = 1, LAMPE_LISTE = 64;
  const $ = (id) => document.getElementById(id);
  const bereich = $("ton"), knopf = $("hoeren"), lautstaerke = $("lautstaerke");
  const pegel = $("pegel"), pegelText = $("pegel-text"), lampe = $("belegt"), zeile = $("ton-meldung");
  const sicher = window.isSecureContext && "AudioDecoder" in window && "AudioWorkletNode" in window;

  // What the page decoded and played: honest figures, which the tests read.
  const zahlen = { format: "", empfangen: 0, fehlend: 0, gespieltMs: 0, verworfenMs: 0,
    luecken: [], unterlaeufe: 0, laufendeLueckeMs: 0, gepuffertMs: 0 };
  const ton = window.velmoTon = { zahlen, analyser: null, lampe: [] };

  let an = false, bestellt = false, format = "", kontext = null, laut = null;
  let spieler = null, decoder = null, folge = -1, naechste = 0, aufholen = false;
  let fenster = 0, wenigster = Infinity;

  // ---- the state and the lamp ---------------------------------------------------------

  function zeigeLampe(belegt) {
    if (lampe.classList.contains("an") === belegt) return;
    lampe.classList.toggle("an", belegt);
    ton.lampe.push({ an: belegt, zeit: performance.timeOrigin + performance.now() });
    if (ton.lampe.length > LAMPE_LISTE) ton.lampe.shift();
  }

  ton.zustand = (t) => {
    bereich.hidden = !t?.an;
    if (!t?.an) return;
    zeile.textContent = t.meldung || (t.aktiv ? "" : "Warte auf die Tonquelle …");
    // While frames come, they lead the lamp; the state speaks for the rest.
    if (!an || !t.aktiv) zeigeLampe(!!t.belegt);
    if (!t.aktiv) zeigePegel(null);
    if (an && !bestellt) bestelle();
  };

  ton.getrennt = () => { bestellt = false; folge = -1; };

  function bestelle() {
    if (an && !format) return;  // still choosing: asked for once chosen
    bestellt = !!window.velmoSeite?.senden("hoeren", { format: an ? format : "aus" });
  }

  function zeigePegel(db) {
    pegel.value = db === null ? pegel.min : db;
    pegelText.textContent = db === null ? "" : db + " dBFS";
  }

  // ---- "Hören" -------------------------------------------------------------------------

  knopf.addEventListener("click", () => {
    an = !an;
    knopf.setAttribute("aria-pressed", an);
    naechste = 0;
    aufholen = false;
    if (!an) {
      bestelle();
      zeigePegel(null);
      return;
    }
    // Inside the tap: only here do browsers, iOS Safari too, let sound start.
    if (!kontext) {
      const Kontext = window.AudioContext || window.webkitAudioContext;
      try {
        kontext = new Kontext(sicher ? { sampleRate: OPUS_RATE, latencyHint: "interactive" }
          : { latencyHint: "interactive" });
      } catch {
        kontext = new Kontext();
      }
      laut = kontext.createGain();
      ton.analyser = kontext.createAnalyser();
      ton.analyser.fftSize = 32768;
      ton.analyser.connect(laut).connect(kontext.destination);
      stelleLautstaerke();
      const stille = kontext.createBufferSource();  // iOS opens its output on a first sound
      stille.buffer = kontext.createBuffer(1, 1, kontext.sampleRate);
      stille.connect(kontext.destination);
      stille.start();
    }
    kontext.resume();
    if (format) return bestelle();
    waehleFormat().then((f) => {
      format = zahlen.format = f;
      if (an) bestelle();
    });
  });

  function stelleLautstaerke() {
    if (laut) laut.gain.value = (lautstaerke.value / 100) ** 2;
  }
  lautstaerke.addEventListener("input", stelleLautstaerke);

  // Opus through the worklet where the browser has both; the plain format otherwise.
  async function waehleFormat() {
    if (!sicher) return "adpcm";
    try {
      const konfig = { codec: "opus", sampleRate: OPUS_RATE, numberOfChannels: 1 };
      if (!(await AudioDecoder.isConfigSupported(konfig)).supported) return "adpcm";
      await kontext.audioWorklet.addModule("/ton-worklet.js");
      spieler = new AudioWorkletNode(kontext, "velmo-ton", { numberOfInputs: 0, outputChannelCount: [1] });
      spieler.connect(ton.analyser);
      spieler.port.onmessage = (e) => {
        const z = e.data;
        zahlen.luecken.push(...z.luecken);
        zahlen.luecken.splice(0, Math.max(0, zahlen.luecken.length - 100));
        Object.assign(zahlen, { gespieltMs: z.gespieltMs, verworfenMs: z.verworfenMs,
          unterlaeufe: z.unterlaeufe, laufendeLueckeMs: z.laufendeLueckeMs, gepuffertMs: z.gepuffertMs });
      };
      decoder = neuerDecoder(konfig);
      return "opus";
    } catch {
      return "adpcm";
    }
  }

  function neuerDecoder(konfig) {
    const d = new AudioDecoder({
      output: (daten) => {
        const proben = new Float32Array(daten.numberOfFrames);
        try {
          daten.copyTo(proben, { planeIndex: 0, format: "f32-planar" });
        } catch {
          daten.copyTo(proben, { planeIndex: 0 });  // a browser that converts nothing: f32 already
        }
        spieler.port.postMessage({ proben, rate: daten.sampleRate }, [proben.buffer]);
        daten.close();
      },
      // A packet it could not read: the next frame gets a decoder afresh.
      error: () => { decoder = null; },
    });
    d.configure(konfig);
    d.konfig = konfig;
    return d;
  }

  // For the tests: the figures from here on.
  ton.neu = () => {
    Object.assign(zahlen, { empfangen: 0, fehlend: 0, gespieltMs: 0, verworfenMs: 0, luecken: [],
      unterlaeufe: 0, laufendeLueckeMs: 0 });
    spieler?.port.postMessage("neu");
  };

  // ---- the frames ----------------------------------------------------------------------

  ton.rahmen = (daten) => {
    if (!an || daten.byteLength < 8) return;
    const kopf = new DataView(daten);
    const nummer = kopf.getUint32(4);
    if (folge >= 0 && nummer > folge + 1) zahlen.fehlend += nummer - folge - 1;
    folge = nummer;
    zahlen.empfangen++;
    zeigeLampe((kopf.getUint8(1) & BELEGT) !== 0);
    zeigePegel(kopf.getInt8(2));
    const nutzlast = new Uint8Array(daten, 8);
    if (kopf.getUint8(0) === 1 && spieler) {
      decoder ??= neuerDecoder({ codec: "opus", sampleRate: OPUS_RATE, numberOfChannels: 1 });
      decoder.decode(new EncodedAudioChunk({ type: "key", timestamp: nummer * RAHMEN_MS * 1000, data: nutzlast }));
    } else if (kopf.getUint8(0) === 2 && nutzlast.length >= 4) {
      spieleAdpcm(nutzlast);
    }
  };

  // The plain path: each frame a buffer of its own, scheduled right after the one before.
  function spieleAdpcm(nutzlast) {
    const proben = dekodiereAdpcm(nutzlast);
    const jetzt = kontext.currentTime;
    if (naechste < jetzt) {  // dry (or the start): refill to START_MS
      if (naechste > 0) {
        zahlen.luecken.push((jetzt + START_MS / 1000 - naechste) * 1000);
        zahlen.luecken.splice(0, Math.max(0, zahlen.luecken.length - 100));
        zahlen.unterlaeufe++;
      }
      naechste = jetzt + START_MS / 1000;
    }
    // Too far ahead: drop frames until the delay is down to START_MS again.
    const vorrat = (naechste - jetzt) * 1000;
    if (vorrat > MAX_MS) aufholen = true;
    if (aufholen && vorrat > START_MS) {
      zahlen.verworfenMs += RAHMEN_MS;
      return;
    }
    aufholen = false;
    // A delay that stayed above what the jitter needs for a second: one frame less.
    wenigster = Math.min(wenigster, vorrat);
    if (jetzt - fenster >= 1) {
      const kuerzen = wenigster > START_MS + 2 * RAHMEN_MS;
      fenster = jetzt;
      wenigster = Infinity;
      if (kuerzen) {
        zahlen.verworfenMs += RAHMEN_MS;
        return;
      }
    }
    const puffer = kontext.createBuffer(1, proben.length, ADPCM_RATE);
    puffer.getChannelData(0).set(proben);
    const quelle = kontext.createBufferSource();
    quelle.buffer = puffer;
    quelle.connect(ton.analyser);
    quelle.start(naechste);
    naechste += proben.length / ADPCM_RATE;
    zahlen.gespieltMs += (proben.length * 1000) / ADPCM_RATE;
    zahlen.gepuffertMs = (naechste - jetzt) * 1000;
  }

  // IMA ADPCM: the decoder's state (i16 predicted sample, u8 step index, u8 0), then two
  // 4-bit codes a byte, the first in the low half.
  const INDEX = [-1, -1, -1, -1, 2, 4, 6, 8];
  const SCHRITTE = [7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45,
    50, 55, 60, 66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307,
    337, 371, 408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552,
    1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894, 6484,
    7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385,
    24623, 27086, 29794, 32767];

  function dekodiereAdpcm(b) {
    let wert = ((b[0] << 24) >> 16) | b[1];
    let index = Math.min(b[2], 88);
    const proben = new Float32Array((b.length - 4) * 2);
    for (let n = 0; n < proben.length; n++) {
      const code = (b[4 + (n >> 1)] >> ((n & 1) * 4)) & 15;
      const schritt = SCHRITTE[index];
      let diff = schritt >> 3;
      if (code & 4) diff += schritt;
      if (code & 2) diff += schritt >> 1;
      if (code & 1) diff += schritt >> 2;
      wert = Math.max(-32768, Math.min(32767, wert + (code & 8 ? -diff : diff)));
      index = Math.max(0, Math.min(88, index + INDEX[code & 7]));
      proben[n] = wert / 32768;
    }
    return proben;
  }
})();
