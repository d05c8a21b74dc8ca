function lines = panel_heading(what, counts, width)
% PANEL_HEADING  A panel's title: what it shows and its counts, on as many lines as its width needs.
%
%   LINES = PANEL_HEADING(WHAT, COUNTS, WIDTH): WHAT a cell of the parts of
%   the name ({'B1 to', 'B2'}), COUNTS a cell of items ({'3 appear', ...}),
%   at 10 points in WIDTH pixels. "what: counts" on one line where it fits;
%   else "what:" (its parts on a line each if need be) over the counts, as
%   many items to a line as fit; each line cut to the width (FIT_TEXT).
  whole = [strjoin(what, ' ') ': ' strjoin(counts, ', ')];
  if text_width(whole, 10) <= width
    lines = {whole};
    return;
  end
  what{end} = [what{end} ':'];
  if text_width(strjoin(what, ' '), 10) <= width
    what = {strjoin(what, ' ')};
  end
  lines = what;
  line = counts{1};
  for c = 2:numel(counts)
    if text_width([line ', ' counts{c}], 10) <= width
      line = [line ', ' counts{c}]; %#ok<AGROW>
    else
      lines{end + 1} = [line ',']; %#ok<AGROW>
      line = counts{c};
    end
  end
  lines{end + 1} = line;
  lines = cellfun(@(s) fit_text(s, width, 10), lines, 'UniformOutput', false);
  lines = [lines{:}];
end
