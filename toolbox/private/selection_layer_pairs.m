function pairs = selection_layer_pairs(fusion, K)
% SELECTION_LAYER_PAIRS  The pairs of layers whose changes the selection measures.
%
%   PAIRS = SELECTION_LAYER_PAIRS(FUSION, K), 2-by-m: consecutive layers for
%   'chain' (stages in an order), every pair of layers for 'all' and
%   'group' (conditions without one), as the penalty compares them and
%   FIT_CHANGES counts them.
  if strcmp(fusion, 'chain')
    pairs = [1:K - 1; 2:K];
  elseif K > 1
    pairs = nchoosek(1:K, 2).';
  else
    pairs = zeros(2, 0);
  end
end
