function D = selection_changes(outs, run)
% SELECTION_CHANGES  The change instability of the half-samples' fits at one grid point.
%
%   D = SELECTION_CHANGES(OUTS, RUN): with theta the share of the
%   half-samples whose fit changes the value of a pair between layers k and
%   k+1, the mean of 2*theta*(1-theta) over every such slot.
  B = numel(outs);
  p = run.p;
  idx = cell(B, 1);
  for b = 1:B
    lists = outs{b}.changes;
    for k = 1:numel(lists)
      lists{k} = lists{k}(:) + (k - 1) * p * p;
    end
    idx{b} = vertcat(lists{:}, zeros(0, 1));
  end
  idx = sort(vertcat(idx{:}));
  D = 0;
  if isempty(idx)
    return;
  end
  ends = [find(diff(idx) ~= 0); numel(idx)];
  theta = diff([0; ends]) / B;
  D = sum(2 * theta .* (1 - theta)) / ((run.K - 1) * run.pairs);
end
