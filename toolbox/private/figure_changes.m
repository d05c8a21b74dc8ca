function D = figure_changes(L, fusion)
% FIGURE_CHANGES  What each change panel of a figure marks, by the rule the reports count by.
%
%   D = FIGURE_CHANGES(L, FUSION): L is the 1-by-K cell of pair values of
%   PAIR_VALUES (lower triangles), FUSION the fit's 'Fusion'. Ordered
%   layers ('chain') are compared each with the one before: panel t holds
%   what changes from layer t to t+1. Layers without an order ('all',
%   'group') are compared each with all the others, as the report compares
%   every pair of them: panel t holds, for layer t, the edges that are not
%   in every layer (appear), the pairs that are edges elsewhere but not here
%   (vanish), and the edges in every layer whose value is not the same in
%   all (value; none for 'group', which ties which edges exist, not their
%   values). Fields, one entry per panel, linear indices i + p*(j-1), i > j:
%     ordered   true for consecutive comparisons
%     values    false where values that differ are no change ('group')
%     layers    1-by-m: the layer whose edges the panel draws (t+1, or t)
%     appear, vanish, value, stays   cells of column vectors
%     total     the number of changes the report gives (FIT_CHANGES), and
%     kinds     [appear, vanish, value] of that total
  K = numel(L);
  C = fit_changes(L, fusion);
  D = struct('ordered', C.ordered, 'values', C.values, 'total', C.total, ...
             'kinds', cellfun(@(k) sum(cellfun(@numel, C.(k))), {'appear', 'vanish', 'value'}));
  E = cellfun(@(A) find(A), L(:).', 'UniformOutput', false);
  if C.ordered
    D.layers = 2:K;
    D.appear = C.appear;
    D.vanish = C.vanish;
    D.value = C.value;
    D.stays = arrayfun(@(t) setdiff(intersect(E{t}, E{t + 1}), C.value{t}), 1:K - 1, ...
                       'UniformOutput', false);
    return;
  end
  anywhere = unique(vertcat(zeros(0, 1), E{:}));
  everywhere = anywhere;
  for k = 1:K
    everywhere = intersect(everywhere, E{k});
  end
  differ = zeros(0, 1);
  if C.values && ~isempty(everywhere)
    values = cell2mat(cellfun(@(A) full(A(everywhere)), L(:).', 'UniformOutput', false));
    differ = everywhere(any(values ~= values(:, 1), 2));
  end
  D.layers = 1:K;
  D.appear = cellfun(@(e) setdiff(e, everywhere), E, 'UniformOutput', false);
  D.vanish = cellfun(@(e) setdiff(anywhere, e), E, 'UniformOutput', false);
  D.value = repmat({differ}, 1, K);
  D.stays = repmat({setdiff(everywhere, differ)}, 1, K);
end
