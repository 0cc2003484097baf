// Velmo Terminal, the receive audio's player in the browser's audio thread. It is handed the
// decoded samples as they come; it starts once START_MS are there, never holds more than
// MAX_MS (past that it skips ahead to START_MS, so the delay falls back instead of staying
// high), and after running dry waits for START_MS again. A delay that stays above what the
// jitter needs loses a frame a second until it is down again. It says what it played: the tests
// read those figures, and they are what the listener heard.
"use strict";
const START_MS = 60, MAX_MS = 250, RAHMEN_MS = 20, MELDEN_MS = 200;

class VelmoTon extends AudioWorkletProcessor {
  constructor() {
    super();
    this.rate = 16000;
    this.puffer = new Float32Array(this.rate); // a ring of 1 s, more than MAX_MS ever fills
    this.geschrieben = 0; // samples put in, since the start
    this.gelesen = 0;     // where playback reads, fractional when the rates differ
    this.spielt = false;
    this.gestartet = false;
    this.luecke = 0;      // output samples of the gap now running
    this.fenster = 0;     // since when the least buffered is watched
    this.wenigster = Infinity;
    this.neu();
    this.seitMeldung = 0;
    this.port.onmessage = (e) => (e.data === "neu" ? this.neu() : this.nimm(e.data));
  }

  neu() {
    this.zahlen = { gespieltMs: 0, verworfenMs: 0, luecken: [], unterlaeufe: 0 };
  }

  nimm({ proben, rate }) {
    if (rate !== this.rate) {  // a decoder at another rate: start afresh at its rate
      this.rate = rate;
      this.puffer = new Float32Array(rate);
      this.geschrieben = this.gelesen = 0;
      this.spielt = false;
    }
    for (let i = 0; i < proben.length; i++) {
      this.puffer[this.geschrieben % this.puffer.length] = proben[i];
      this.geschrieben++;
    }
    const vorrat = this.geschrieben - this.gelesen;
    if (vorrat > (MAX_MS * this.rate) / 1000) {
      this.ueberspringe(vorrat - (START_MS * this.rate) / 1000);
    } else if (this.spielt) {
      // A delay that stayed above what the jitter needs for a second: one frame less.
      this.wenigster = Math.min(this.wenigster, vorrat);
      if (currentTime - this.fenster >= 1) {
        if (this.wenigster > ((START_MS + 2 * RAHMEN_MS) * this.rate) / 1000)
          this.ueberspringe((RAHMEN_MS * this.rate) / 1000);
        this.fenster = currentTime;
        this.wenigster = Infinity;
      }
    }
  }

  ueberspringe(proben) {
    this.zahlen.verworfenMs += (proben * 1000) / this.rate;
    this.gelesen += proben;
  }

  process(_inputs, outputs) {
    const aus = outputs[0][0];
    const schritt = this.rate / sampleRate;
    let i = 0;
    if (!this.spielt && this.geschrieben - this.gelesen >= (START_MS * this.rate) / 1000) {
      this.spielt = true;
      if (this.gestartet) this.zahlen.luecken.push((this.luecke * 1000) / sampleRate);
      this.gestartet = true;
      this.luecke = 0;
    }
    if (this.spielt) {
      const n = this.puffer.length;
      for (; i < aus.length; i++) {
        const ganz = Math.floor(this.gelesen);
        if (ganz + 1 >= this.geschrieben) {  // dry: silence until START_MS are there again
          this.spielt = false;
          this.zahlen.unterlaeufe++;
          break;
        }
        const a = this.puffer[ganz % n], b = this.puffer[(ganz + 1) % n];
        aus[i] = a + (b - a) * (this.gelesen - ganz);
        this.gelesen += schritt;
      }
      this.zahlen.gespieltMs += (i * 1000) / sampleRate;
    }
    aus.fill(0, i);
    if (!this.spielt && this.gestartet) this.luecke += aus.length - i;
    this.seitMeldung += aus.length;
    if (this.seitMeldung >= (MELDEN_MS * sampleRate) / 1000) {
      this.seitMeldung = 0;
      this.port.postMessage({
        ...this.zahlen,
        laufendeLueckeMs: this.spielt ? 0 : (this.luecke * 1000) / sampleRate,
        gepuffertMs: ((this.geschrieben - this.gelesen) * 1000) / this.rate,
      });
      this.zahlen.luecken = [];
    }
    return true;
  }
}

registerProcessor("velmo-ton", VelmoTon);
