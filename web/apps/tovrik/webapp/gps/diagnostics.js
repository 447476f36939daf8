// _gpsDiag: counters and the last raw fix, shown by the CONFIG sheet's live diagnostics.

const ERROR_NAMES = { 1: 'PERMISSION_DENIED', 2: 'POSITION_UNAVAILABLE', 3: 'TIMEOUT' };

export const gpsDiag = {
  accepted: 0,
  skipped: 0,
  errors: 0,
  lastErrCode: null,
  lastErrMsg: null,
  lastRawAcc: null,
  lastRawLat: null,
  lastRawLon: null,
  lastRawSpd: null,
  lastRawHdg: null,
  lastRawTime: 0,
  serialStatus: '--',
  serialStatusClass: '',
  recordRaw({ lat, lon, accuracy, speed, heading, time }) {
    Object.assign(this, { lastRawLat: lat, lastRawLon: lon, lastRawAcc: accuracy, lastRawSpd: speed, lastRawHdg: heading, lastRawTime: time });
  },
  countSkipped() { this.skipped += 1; },
  countAccepted() { this.accepted += 1; },
  error(code, message) {
    this.errors += 1;
    this.lastErrCode = code;
    this.lastErrMsg = message || 'Unknown';
  },
  errorText() {
    return `${ERROR_NAMES[this.lastErrCode] ?? `CODE_${this.lastErrCode}`}: ${this.lastErrMsg}`;
  },
  setSerialStatus(text, kind = '') {
    this.serialStatus = text;
    this.serialStatusClass = kind;
  },
};
