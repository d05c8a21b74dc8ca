function [data, opts, multiplier] = pooled_data(problem, opts)
% POOLED_DATA  The fully fused problem of PROBLEM as a problem of one layer.
%
%   [DATA, OPTS, MULTIPLIER] = POOLED_DATA(PROBLEM, OPTS) returns data and
%   options for PREPARE_PROBLEM whose one-layer problem, at lambda1 times
%   MULTIPLIER, has the minimiser F that PROBLEM has with every layer equal:
%   with W = sum_k w_k and Sbar = sum_k w_k*S_k / W the objective is then
%     W*(-log det F + trace(Sbar*F)) + lambda1 * sum_k c_k(i,j)*|F(i,j)|,
%   one graphical lasso, whose weights are the layers' c_k summed (K where
%   there are none). MULTIPLIER is K: the one-layer weights are that sum
%   over K.
%
%   When the layers' variances agree (as with 'Standardize') F is also the
%   minimiser of PROBLEM for every lambda2 at or above the fusion bound:
%   the free diagonal of each layer then has no reason to differ. (Where
%   they differ, each layer keeps its own diagonal at that minimiser, and
%   the caller solves PROBLEM itself at lambda2 = Inf; see
%   FUSED_FIT.)
%
%   From data the pooled set is one matrix: the rows of each layer's centred
%   (and standardised) data scaled by sqrt(N*w_k/(W*n_k)), N the rows in
%   all; its covariance X'*X/N is Sbar, and it is already centred. From a
%   covariance stack, Sbar itself.
  K = problem.K;
  W = sum(problem.w);
  opts.Weights = W;
  opts.Standardize = false;
  opts.Fusion = 'chain';
  opts.VariableNames = {};
  opts.LayerNames = {};
  opts.Missing = 'error';
  opts.LowMemory = true;
  multiplier = K;
  C = problem.penalty.weights;
  if ~isempty(C)
    opts.PenaltyWeights = sum(bsxfun(@times, C, ones(1, 1, K / size(C, 3))), 3) / K;
  else
    opts.PenaltyWeights = [];
  end
  if ~isempty(problem.X)
    N = sum(problem.nk);
    parts = cell(K, 1);
    for k = 1:K
      parts{k} = problem.X{k} * sqrt(N * problem.w(k) / (W * problem.nk(k)));
    end
    data = {vertcat(parts{:})};
    opts.SampleSizes = [];
  else
    Sbar = zeros(problem.p);
    for k = 1:K
      Sbar = Sbar + problem.w(k) * problem.S(:, :, k);
    end
    Sbar = Sbar / W;
    data = (Sbar + Sbar.') / 2;
    opts.SampleSizes = sum(problem.nk);
  end
end
