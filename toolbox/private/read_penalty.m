function penalty = read_penalty(fn, opts, p, K)
% READ_PENALTY  The checked penalty options of a solve.
%
%   PENALTY = READ_PENALTY(FN, OPTS, p, K) reads OPTS.Fusion ('chain', 'all'
%   or 'group'), OPTS.PenalizeDiagonal (true or false) and
%   OPTS.PenaltyWeights ([], or non-negative p-by-p or p-by-p-by-K
%   multipliers of lambda1, symmetric in each layer, Inf allowed off the
%   diagonal) into a struct with fields fusion, penalizeDiagonal, weights
%   (p-by-p-by-1 or p-by-p-by-K, or []) and plain (true for the chain with
%   neither, the penalty the compiled modules solve without a penalty
%   argument). The struct without plain is PROXNEWTON's penalty argument.
%   Errors: FN:badOption, FN:badPenaltyWeights.

  fusion = check_value(fn, 'Fusion', opts.Fusion, 'choice', {fusion_kind().name});
  d = check_value(fn, 'PenalizeDiagonal', opts.PenalizeDiagonal, 'flag');
  W = opts.PenaltyWeights;
  if ~(isempty(W) && isnumeric(W))
    % Inf forces an entry to zero, 0 leaves it unpenalised.
    W = check_value([fn ':badPenaltyWeights'], 'PenaltyWeights', W, 'array', [p p 1; p p K], 0, Inf, '[]');
    for k = 1:size(W, 3)
      if ~isequal(W(:, :, k), W(:, :, k).')
        error([fn ':badPenaltyWeights'], ['PenaltyWeights(:, :, %d) is not symmetric; entry (i,j) and ' ...
               '(j,i) are one parameter: pass (W + W.'')/2 or a symmetric matrix.'], k);
      end
      if d && any(isinf(diag(W(:, :, k))))
        error([fn ':badPenaltyWeights'], ['PenaltyWeights(:, :, %d) holds Inf on the diagonal with ' ...
               '''PenalizeDiagonal'', true: a diagonal entry cannot be zero; pass finite weights there.'], k);
      end
    end
  end
  penalty = struct('fusion', fusion, 'penalizeDiagonal', d, 'weights', W, ...
                   'plain', strcmp(fusion, 'chain') && ~d && isempty(W));
end
