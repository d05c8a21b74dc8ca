function [D, bound] = selection_instability(outs, field, items, p, B)
% SELECTION_INSTABILITY  The instability of a set of half-sample fits at one grid point.
%
%   D = SELECTION_INSTABILITY(OUTS, FIELD, ITEMS, p, B): with theta the
%   share of the B half-samples whose fit selects an item (FIELD 'edges':
%   the pairs i<j of each layer; 'changes': the pairs whose value differs
%   between layers k and k+1), the sum of 2*theta*(1-theta) over the items
%   divided by ITEMS (StARS's instability: the number of items possible,
%   or beyond opts.StarsVariables the pairs SELECTION_SETUP counts).
%   OUTS holds SELECTION_POINT's results, [] for a half-sample not fitted.
%
%   [D, BOUND] = ...: BOUND is the least D can be whatever the half-samples
%   not fitted select: 2*theta*(1-theta) is concave in the count, so with
%   a of the fitted selecting an item and r left, min(f(a), f(a + r)) is
%   the least it adds. BOUND = D once every half-sample is fitted.
  fitted = find(~cellfun(@isempty, outs));
  left = B - numel(fitted);
  idx = cell(numel(fitted), 1);
  for n = 1:numel(fitted)
    lists = outs{fitted(n)}.(field);
    for k = 1:numel(lists)
      lists{k} = lists{k}(:) + (k - 1) * p * p;
    end
    idx{n} = vertcat(lists{:}, zeros(0, 1));
  end
  idx = sort(vertcat(idx{:}, zeros(0, 1)));
  D = 0;
  bound = 0;
  if isempty(idx)
    return;
  end
  ends = [find(diff(idx) ~= 0); numel(idx)];
  a = diff([0; ends]);
  f = @(c) 2 * (c / B) .* (1 - c / B);
  D = sum(f(a)) / items;
  bound = sum(min(f(a), f(a + left))) / items;
end
