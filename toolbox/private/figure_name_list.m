function list = figure_name_list(caller, list, what, n, counted)
% FIGURE_NAME_LIST  A figure's names option: {} for none, else N texts as a 1-by-N cell.
%
%   Any text is a name here, '' and repeats too: a figure draws what it is
%   given. Raises CALLER:badValue (not text) or CALLER:sizeMismatch (not N).
  if isempty(list)
    list = {};
    return;
  end
  list = check_value([caller ':badValue'], what, list, 'texts', '{''a'', ''b''}');
  if numel(list) ~= n
    error([caller ':sizeMismatch'], '%s: %s has %d entries; pass one per %s, %d.', ...
          caller, what, numel(list), counted, n);
  end
end
