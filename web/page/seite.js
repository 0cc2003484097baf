// Velmo Terminal, browser face: shows the program's state and sends the page's commands
// as JSON over the WebSocket /ws. Every change comes back as a fresh state, which the page
// draws; the page itself only predicts the slider while it is being moved.
"use strict";
(() => {
  const VERLOREN = "Verbindung zum Programm verloren";
  const WIEDER_MS = 1500; // fixed retry pace: no growing back-off, no pile of timers

  const $ = (id) => document.getElementById(id);
  const seite = $("seite"), anzeige = $("anzeige"), regler = $("regler"), meldung = $("meldung");
  const eingabe = $("eingabe"), infoBereich = $("info-bereich"), infoText = $("info-text");
  const rasterWahl = [$("raster-12500"), $("raster-20000")];
  const speicherWahl = Array.from({ length: 10 }, (_, i) => $("speicher-" + (i + 1)));
  // Everything a user can operate while the program is reachable.
  const bedienung = [regler, eingabe, ...rasterWahl, ...speicherWahl,
    ...["schritt-ab", "schritt-auf", "uebernehmen", "setzen", "auslesen", "speichern",
      "info", "verbinden", "trennen"].map($)];

  let ws = null;
  // What the message line speaks of, so that it goes once that has passed: "programm" (the
  // socket), "befehl" (a command that failed), "eingabe" (what was typed); "" for nothing.
  let meldungArt = "";
  let zustand = null;       // last state from the program; null until one arrives on this socket
  let naechsteId = 1;
  const offen = new Map();  // id -> command awaiting its answer

  // Slider throttle: one "kanal" in flight, the latest wanted position waits behind it.
  // kanalLokal is the position the page shows on its own until a state confirms it.
  let kanalLokal = null, kanalUnterwegs = 0, kanalWartet = false, kanalUhr = 0;

  // ---- sending ------------------------------------------------------------------------

  function senden(befehl, daten) {
    if (!ws || ws.readyState !== WebSocket.OPEN || !zustand) return 0;
    const nachricht = { id: naechsteId++, befehl, ...daten };
    offen.set(nachricht.id, nachricht);
    ws.send(JSON.stringify(nachricht));
    if (meldungArt !== "programm") melde("");  // a new try clears the last failure
    return nachricht.id;
  }

  function stelleKanal(k) {
    if (!zustand) return;
    k = Math.max(0, Math.min(zustand.kanalMax, k));
    clearTimeout(kanalUhr);
    kanalLokal = k;
    regler.value = k;
    zeigeFrequenz(zustand.bandStart + k * zustand.raster, "offen");
    if (kanalUnterwegs) kanalWartet = true;
    else sendeKanal();
  }

  function sendeKanal() {
    kanalWartet = false;
    kanalUnterwegs = senden("kanal", { kanal: kanalLokal });
  }

  function kanalBeantwortet(ok) {
    kanalUnterwegs = 0;
    if (ok && kanalWartet) return sendeKanal();
    kanalWartet = false;
    if (ok && zustand.kanal !== kanalLokal) {
      // The state for this move is still on its way; drawing the older one now would make
      // the slider jump back and forth. Give up waiting after a second, in case none comes.
      kanalUhr = setTimeout(() => { if (!kanalUnterwegs) { kanalLokal = null; zeige(); } }, 1000);
      return;
    }
    kanalLokal = null;  // confirmed, or refused (then back to what the program has)
    zeige();
  }

  // ---- drawing ------------------------------------------------------------------------

  // "145512 5": the frequency in kHz with a blank before the last digit, as the window shows it.
  const anzeigeText = (hz) => String(Math.round(hz / 100)).replace(/(\d)$/, " $1");
  const mhz = (hz) => (hz / 1e6).toFixed(4).replace(".", ",");

  function zeigeFrequenz(hz, art, text) {
    anzeige.textContent = text ?? anzeigeText(hz);
    anzeige.dataset.zustand = art;
    anzeige.title = mhz(hz) + " MHz";
    anzeige.dataset.hz = hz;
  }

  function gewaehlt() {
    const w = speicherWahl.find((r) => r.checked);
    return w ? Number(w.value) : 0;
  }

  function zeige() {
    const s = zustand;
    if (!s) return;
    regler.max = s.kanalMax;  // before the value, or a value above the old maximum is cut
    if (kanalLokal === null) {
      regler.value = s.kanal;
      zeigeFrequenz(s.frequenz, s.zustand, s.anzeige);
    }
    for (const r of rasterWahl) r.checked = Number(r.value) === s.raster;
    speicherWahl.forEach((r, i) => {
      r.nextElementSibling.textContent = s.speicher?.[i] ?? "Speicher " + (i + 1);
      r.checked = s.gewaehlt === i + 1;
    });
    $("verbindung").textContent = s.verbunden
      ? (s.geraet ? "Verbunden: " + s.geraet : "Verbunden" + (s.status ? " – " + s.status : ""))
      : "Nicht verbunden";
    $("verbindung").title = s.status || "";
    const erg = $("ergebnis");
    erg.textContent = s.ergebnis || "";
    erg.hidden = !s.ergebnis;
    erg.className = s.ergebnis === "OK" ? "gut" : "schlecht";
    for (const e of bedienung) e.disabled = false;
    $("verbinden").disabled = s.verbunden;
    $("trennen").disabled = !s.verbunden;
    waehlbar();
  }

  // Auslesen and Speichern need a memory; follows the page's own choice at once.
  function waehlbar() {
    const keiner = !zustand || gewaehlt() === 0;
    $("auslesen").disabled = keiner;
    $("speichern").disabled = keiner;
  }

  function sperren() {
    for (const e of bedienung) e.disabled = true;
    seite.classList.add("getrennt");
  }

  function melde(text, art = "befehl") {
    meldung.textContent = text;
    meldungArt = text ? art : "";
  }

  function zeigeInfo(text) {
    infoText.textContent = text.replace(/\n\r|\r\n?/g, "\n").replace(/\n+$/, "");
    infoBereich.hidden = infoText.hidden = !text;
  }

  // ---- receiving ----------------------------------------------------------------------

  function empfange(roh) {
    let n;
    try { n = JSON.parse(roh); } catch { return; }
    if (n.art === "zustand") {
      const erster = !zustand, vorher = zustand;
      zustand = n;
      window.velmoTon?.zustand(n.ton);
      // A failed command's message goes once the board is back or answers again.
      if (meldungArt === "befehl" && vorher &&
          ((!vorher.verbunden && n.verbunden) || (vorher.ergebnis !== "OK" && n.ergebnis === "OK"))) {
        melde("");
      }
      // The state for the position the page shows: the page's own prediction is done.
      if (kanalLokal === n.kanal && !kanalUnterwegs && !kanalWartet) kanalLokal = null;
      zeige();
      if (erster) {
        seite.classList.remove("getrennt");
        // Usable from here on; the benchmark reads this mark.
        if (!performance.getEntriesByName("bedienbar").length) performance.mark("bedienbar");
      }
    } else if (n.art === "antwort") {
      const befehl = offen.get(n.id);
      offen.delete(n.id);
      if (!n.ok) melde(n.fehler || "Fehler");
      else if (meldungArt === "befehl") melde("");  // it worked now: the failure has passed
      if (n.ok && befehl?.befehl === "info") zeigeInfo(n.text || "");
      if (befehl?.befehl === "kanal" && n.id === kanalUnterwegs) kanalBeantwortet(n.ok);
      else if (!n.ok) zeige();  // undo what the page showed early (a radio, a button)
    }
  }

  // ---- the access ---------------------------------------------------------------------

  // Off loopback the program wants the access, which the login left in this origin's own
  // storage, as the socket's first message.
  const ZUGANG = "velmo-zugang";
  const ABGELEHNT = "Zugang abgelehnt", ZU_OFT = "Zu viele Versuche";

  function gespeicherterZugang() {
    try {
      return localStorage.getItem(ZUGANG) || sessionStorage.getItem(ZUGANG);
    } catch {
      return null;
    }
  }

  function zurAnmeldung() {
    try {
      localStorage.removeItem(ZUGANG);
      sessionStorage.removeItem(ZUGANG);
    } catch { /* nothing kept */ }
    location.replace("/anmelden");
  }

  function verbinde() {
    const s = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
    s.binaryType = "arraybuffer";  // the receive audio's frames, for ton.js
    ws = s;
    s.onopen = () => {
      if (meldungArt === "programm") melde("");
    };
    s.onmessage = (e) => {
      if (typeof e.data !== "string") return window.velmoTon?.rahmen(e.data);
      if (e.data === '{"art":"anmelden"}') {
        const zugang = gespeicherterZugang();
        if (zugang) s.send(JSON.stringify({ befehl: "zugang", zugang }));
        else zurAnmeldung();
        return;
      }
      empfange(e.data);
    };
    s.onclose = (e) => {
      if (ws !== s) return;
      ws = null;
      zustand = null;
      offen.clear();
      window.velmoTon?.getrennt();
      clearTimeout(kanalUhr);
      kanalLokal = null; kanalUnterwegs = 0; kanalWartet = false;
      sperren();
      // The token was changed, or the access is not this program's: log in afresh.
      if (e.reason === ABGELEHNT) return zurAnmeldung();
      melde(e.reason === ZU_OFT ? "Zu viele falsche Versuche. Bitte später erneut versuchen." : VERLOREN,
        "programm");
      setTimeout(verbinde, WIEDER_MS);
    };
  }

  // ---- the user's actions -------------------------------------------------------------

  regler.addEventListener("input", () => stelleKanal(Number(regler.value)));
  $("schritt-ab").addEventListener("click", () => stelleKanal(Number(regler.value) - 1));
  $("schritt-auf").addEventListener("click", () => stelleKanal(Number(regler.value) + 1));

  document.addEventListener("keydown", (e) => {
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || !zustand) return;
    const schritt = { ArrowLeft: -1, ArrowDown: -1, ArrowRight: 1, ArrowUp: 1 }[e.key];
    const t = e.target;
    // Text fields keep their cursor keys; the slider moves itself (and reports "input");
    // radio groups keep arrow keys for choosing within the group, their only keyboard way.
    if (!schritt || t.isContentEditable || t.tagName === "TEXTAREA" ||
        (t.tagName === "INPUT" && !["button", "submit", "checkbox"].includes(t.type))) return;
    e.preventDefault();
    stelleKanal(Number(regler.value) + schritt);
  });

  // "Übernehmen": the typed frequency onto the slider; its Hz, or 0 when there is none.
  function uebernehmen() {
    if (!zustand) return 0;
    const t = eingabe.value.trim().replace(/\s*mhz$/i, "").replace(",", ".");
    const hz = /^\d+(\.\d*)?$/.test(t) ? Math.round(Number(t) * 1e6) : NaN;
    if (Number.isNaN(hz)) {
      melde("Bitte eine Frequenz in MHz eingeben, z. B. 145,5125.", "eingabe");
    } else if (hz < zustand.bandStart || hz > zustand.bandEnde) {
      melde("Die Frequenz muss zwischen " + mhz(zustand.bandStart).slice(0, -1) + " und " +
        mhz(zustand.bandEnde).slice(0, -1) + " MHz liegen.", "eingabe");
    } else if (senden("frequenz", { hz })) {
      return hz;
    }
    return 0;
  }

  $("eingabe-form").addEventListener("submit", (e) => {
    e.preventDefault();
    uebernehmen();
  });
  // Enter in the field is "Übernehmen" and then "Setzen": a typed frequency needs one action.
  eingabe.addEventListener("keydown", (e) => {
    if (e.key !== "Enter" || e.isComposing) return;
    e.preventDefault();
    const hz = uebernehmen();
    if (hz) senden("setzen", { hz });
  });

  for (const r of rasterWahl) r.addEventListener("change", () => senden("raster", { raster: Number(r.value) }));
  for (const r of speicherWahl) {
    r.addEventListener("change", () => { waehlbar(); senden("speicher", { speicher: Number(r.value) }); });
  }

  // "Setzen" sends what the page shows, even while a slider move is still on its way.
  $("setzen").addEventListener("click", () => senden("setzen", { hz: Number(anzeige.dataset.hz) }));
  $("auslesen").addEventListener("click", () => senden("auslesen", { speicher: gewaehlt() }));
  $("speichern").addEventListener("click", () => senden("speichern", { speicher: gewaehlt() }));
  $("info").addEventListener("click", () => senden("info"));
  $("info-schliessen").addEventListener("click", () => { zeigeInfo(""); $("info").focus(); });
  for (const id of ["verbinden", "trennen"]) {
    // Off until the next state says otherwise, so a double tap sends once.
    $(id).addEventListener("click", () => { if (senden(id)) $(id).disabled = true; });
  }

  // What ton.js sends over this page's socket.
  window.velmoSeite = { senden };

  verbinde();
})();
