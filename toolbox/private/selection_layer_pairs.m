function pairs = selection_layer_pairs(fusion, K)
% SELECTION_LAYER_PAIRS  The pairs of layers whose changes the selection measures.
%
%   PAIRS = SELECTION_LAYER_PAIRS(FUSION, K), 2-by-m: the pairs FIT_CHANGES
%   counts the changes of (consecutive layers for 'chain', every pair for
%   'all' and 'group'), so that the selection measures what the report
%   counts.
  C = fit_changes(repmat({sparse(1, 1)}, 1, K), fusion);
  pairs = C.pairs;
end
