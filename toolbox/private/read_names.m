function names = read_names(fn, given, count, option, prefix)
% READ_NAMES  A checked 1-by-COUNT cellstr of distinct names, or the defaults.
%
%   NAMES = READ_NAMES(FN, GIVEN, COUNT, OPTION, PREFIX): GIVEN empty gives
%   {[PREFIX '1'], [PREFIX '2'], ...}. Otherwise GIVEN must be a cellstr (or
%   a string array where the host has one) of COUNT distinct, non-empty
%   names, one per variable or layer; anything else raises FN:badNames,
%   naming OPTION.
  if isempty(given)
    names = arrayfun(@(i) sprintf('%s%d', prefix, i), 1:count, 'UniformOutput', false);
    return;
  end
  if isa(given, 'string')
    given = cellstr(given);
  end
  if ~iscell(given) || ~all(cellfun(@(s) ischar(s) && (isrow(s) || isempty(s)), given(:)))
    error([fn ':badNames'], '%s must be a cell of %d names (text), such as {''%s1'', ''%s2'', ...}; got %s.', ...
          option, count, prefix, prefix, describe(given));
  end
  if numel(given) ~= count
    error([fn ':badNames'], '%s holds %d names; pass %d, one per %s.', option, numel(given), count, ...
          ternary(strcmp(option, 'LayerNames'), 'layer', 'variable'));
  end
  names = reshape(given, 1, count);
  blank = find(cellfun(@(s) isempty(strtrim(s)), names), 1);
  if ~isempty(blank)
    error([fn ':badNames'], '%s{%d} is empty; every name needs some text.', option, blank);
  end
  [sorted, order] = sort(names);
  twice = find(strcmp(sorted(1:end - 1), sorted(2:end)), 1);
  if ~isempty(twice)
    error([fn ':badNames'], '%s{%d} and %s{%d} are both ''%s''; names must be distinct.', option, ...
          min(order(twice:twice + 1)), option, max(order(twice:twice + 1)), sorted{twice});
  end
end

function t = ternary(c, a, b)
  if c
    t = a;
  else
    t = b;
  end
end
