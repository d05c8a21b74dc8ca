function lines = fit_text(s, width, fontSize, maxLines)
% FIT_TEXT  A line of text as a figure shows it: on at most MAXLINES lines of WIDTH pixels.
%
%   LINES = FIT_TEXT(S, WIDTH, FONTSIZE) is {S} when S fits in WIDTH pixels
%   at FONTSIZE points (TEXT_WIDTH), and otherwise S cut between two
%   characters with an ellipsis at the end, so that the cut shows.
%   LINES = FIT_TEXT(S, WIDTH, FONTSIZE, MAXLINES) breaks S at spaces (or
%   inside a word longer than a line) into up to MAXLINES lines first; only
%   the last one is cut. S holds no control characters (SHOWN_TEXT).
  if nargin < 4
    maxLines = 1;
  end
  lines = {};
  rest = s;
  while numel(lines) < maxLines - 1 && text_width(rest, fontSize) > width
    [line, rest] = break_line(rest, width, fontSize);
    lines{end + 1} = line; %#ok<AGROW>
  end
  lines{end + 1} = shorten(rest, width, fontSize);
end

function [line, rest] = break_line(s, width, fontSize)
  % The longest head of S that fits, ending before a space where one fits.
  [~, starts, widths] = text_width(s, fontSize);
  fits = find(cumsum(widths) <= width, 1, 'last');
  if isempty(fits)
    fits = 1;
  end
  spaces = find(s(starts(1:min(fits + 1, numel(starts)))) == ' ');
  if ~isempty(spaces) && spaces(end) > 1
    cut = starts(spaces(end));
    line = s(1:cut - 1);
    rest = s(cut + 1:end);
  else
    cut = end_of(s, starts, fits);
    line = s(1:cut);
    rest = s(cut + 1:end);
  end
  line = deblank(line);
  rest = strtrim_left(rest);
end

function s = shorten(s, width, fontSize)
  [total, starts, widths] = text_width(s, fontSize);
  if total <= width
    return;
  end
  mark = ellipsis();
  room = width - text_width(mark, fontSize);
  keep = find(cumsum(widths) <= room, 1, 'last');
  if isempty(keep)
    s = mark;
    return;
  end
  s = [deblank(s(1:end_of(s, starts, keep))), mark];
end

function last = end_of(s, starts, c)
  % The last byte (code unit) of character c.
  if c < numel(starts)
    last = starts(c + 1) - 1;
  else
    last = numel(s);
  end
end

function s = strtrim_left(s)
  first = find(s ~= ' ', 1);
  if isempty(first)
    s = '';
  else
    s = s(first:end);
  end
end

function mark = ellipsis()
  % U+2026, as the host keeps text in char.
  if exist('OCTAVE_VERSION', 'builtin')
    mark = char([226, 128, 166]);
  else
    mark = char(8230);
  end
end
