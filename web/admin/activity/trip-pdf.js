// The trip PDF of one run: wordmark, title, the map image over raster tiles, the summary and the
// per-stop table. A tile that cannot be fetched leaves a plain patch; the PDF is still made.

import { PDF_PAGE_MARGIN_PT, PDF_TABLE_BW, renderTovrikLogoDataUrl, renderTripPathMap, stopTableColumnStyles, summaryColumnStyles } from '../../shared/report-pdf.js';
import { formatDuration, reportFigures, stopExtrasLabel } from '../../shared/reporting.js';
import { EXPORT_METERS_PER_MILE, tripFileBase } from '../../shared/report-csv.js';
import { localDateTime } from './run-context.js';

export async function loadPdfWriter() {
  const [{ jsPDF }, { autoTable }] = await Promise.all([import('../../vendor/jspdf.js'), import('../../vendor/jspdf-autotable.js')]);
  return { jsPDF, autoTable };
}

const when = (iso) => localDateTime(iso, { year: 'numeric', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
const timeOf = (iso) => localDateTime(iso, { hour: 'numeric', minute: '2-digit', second: '2-digit' });

// Resolves { doc, fileName, tiles, failedTiles }.
export async function buildTripPdf(report, { jsPDF, autoTable, tileUrl, baseMap, loadImage, nowMs = Date.now() }) {
  const s = report.session;
  const f = reportFigures(report, { nowMs, metersPerMile: EXPORT_METERS_PER_MILE });
  const doc = new jsPDF({ orientation: 'landscape', unit: 'pt', format: 'letter' });
  const margin = PDF_PAGE_MARGIN_PT;
  const pageWidth = doc.internal.pageSize.getWidth();
  const contentWidth = pageWidth - 2 * margin;
  let y = margin;

  const logo = await renderTovrikLogoDataUrl();
  if (logo) {
    const { width, height } = doc.getImageProperties(logo);
    doc.addImage(logo, 'PNG', margin, y, width * 0.75, height * 0.75);
    y += height * 0.75 + 10;
  } else {
    doc.setFont('helvetica', 'bold');
    doc.setFontSize(18);
    doc.text('tovrik', margin, y + 16);
    y += 28;
  }

  const route = s.route_number ?? '—';
  doc.setFont('helvetica', 'bold');
  doc.setFontSize(13);
  doc.setTextColor(0);
  doc.text(`Trip Report — ${report.truckName} · Route ${route}${s.is_simulation ? ' (SIM)' : ''}`, margin, y + 10);
  y += 16;
  doc.setFont('helvetica', 'normal');
  doc.setFontSize(9);
  doc.setTextColor(60);
  doc.text(`Driver: ${report.driverName}   ·   Status: ${f.status.label}`, margin, y + 8);
  y += 14;

  const map = await renderTripPathMap(report.gpsFixes, {
    truckId: s.truck_id,
    isSimulation: Boolean(s.is_simulation),
    routeWaypoints: report.routeWaypoints,
    servicedWaypointIds: report.stops.map((stop) => stop.waypointId).filter(Boolean),
    width: 1200,
    height: 420,
    tileUrl,
    ...(baseMap ? { baseMap } : {}),
    ...(loadImage ? { loadImage } : {}),
  });
  if (map.dataUrl) {
    doc.setTextColor(0);
    doc.setFontSize(9);
    doc.text('Route path', margin, y + 10);
    y += 14;
    const height = (contentWidth * 420) / 1200;
    doc.addImage(map.dataUrl, 'JPEG', margin, y, contentWidth, height);
    y += height + 12;
  }

  autoTable(doc, {
    ...PDF_TABLE_BW,
    startY: y,
    margin: { left: margin, right: margin },
    tableWidth: contentWidth,
    styles: { ...PDF_TABLE_BW.styles, fontSize: 8 },
    head: [['Started', 'Ended', 'Duration', 'Mileage', 'GPS fixes', 'Stops', 'Skipped', 'Extra gal', 'Nothing out']],
    body: [[
      when(s.started_at), s.ended_at ? when(s.ended_at) : '—', formatDuration(f.durationMin), `${f.miles.toFixed(2)} mi`,
      String(f.gpsFixes), f.stopsText, String(f.stopsSkipped), String(f.extraGallons), String(f.nothingOut),
    ]],
    columnStyles: summaryColumnStyles(contentWidth),
  });
  const afterSummary = doc.lastAutoTable.finalY;

  if (report.stops.length) {
    autoTable(doc, {
      ...PDF_TABLE_BW,
      startY: afterSummary + 14,
      margin: { left: margin, right: margin, top: margin, bottom: margin },
      tableWidth: contentWidth,
      showHead: 'everyPage',
      styles: { ...PDF_TABLE_BW.styles, fontSize: 7.5 },
      head: [['Stop', 'Time', 'Customer', 'Address', 'Outcome', 'Extras', 'Stop notes', 'Driver note']],
      body: report.stops.map((stop) => [
        stop.stopLabel, timeOf(stop.recordedAt), stop.customerName, stop.address,
        stop.outcome === 'nothing_out' ? 'Nothing out' : 'Collected', stopExtrasLabel(stop), stop.waypointNotes, stop.note ?? '',
      ]),
      columnStyles: stopTableColumnStyles(contentWidth),
    });
  } else {
    doc.setFont('helvetica', 'normal');
    doc.setFontSize(9);
    doc.setTextColor(80);
    doc.text('No per-stop data recorded for this run.', margin, afterSummary + 20);
  }
  return { doc, fileName: `${tripFileBase(report)}.pdf`, tiles: map.tiles, failedTiles: map.failedTiles };
}
