function labels = union_labels(layerLabels)
% UNION_LABELS  Components of the union of the layers' block graphs.
%
%   LABELS = UNION_LABELS(LAYERLABELS): LAYERLABELS{k} labels the blocks of
%   layer k; variables share a component when some layer puts them in one
%   block. Each block's members are joined in a sparse graph, whose
%   components COMPONENT_LABELS numbers.
  p = numel(layerLabels{1});
  from = [];
  to = [];
  for k = 1:numel(layerLabels)
    L = layerLabels{k}(:);
    [~, first] = unique(L, 'first');
    from = [from; (1:p).']; %#ok<AGROW>
    to = [to; first(L)]; %#ok<AGROW>
  end
  A = sparse(from, to, 1, p, p);
  labels = component_labels(A + A.');
end
