// Every row of a table, read in pages. The data service caps each answer (1000 rows by default),
// so a plain select silently loses the rest. `applyOrder` must give a total order (a unique
// column last), or rows could repeat or go missing between pages.

export const PAGE_ROWS = 1000;

// Resolves { data, error }: all rows, or the first error with data null. A client that throws
// counts as an error too.
export async function fetchAllRows(client, table, applyOrder, { select = '*', pageRows = PAGE_ROWS } = {}) {
  const rows = [];
  for (let from = 0; ; from += pageRows) {
    let page;
    try {
      page = await applyOrder(client.from(table).select(select)).range(from, from + pageRows - 1);
    } catch (error) {
      return { data: null, error };
    }
    if (page.error) return { data: null, error: page.error };
    const data = Array.isArray(page.data) ? page.data : [];
    rows.push(...data);
    if (data.length < pageRows) return { data: rows, error: null };
  }
}
