function out = selection_worker(in, fn, opts, threads)
% SELECTION_WORKER  The fits of one resampled data set, for a selector.
%
%   OUT = SELECTION_WORKER(IN, FN, OPTS, THREADS) builds the problem of the
%   rows IN.X (a cell, one matrix per layer) with the path's checked OPTS,
%   scales the weight pairs (IN.lambda1s, IN.lambda2s) by mean(w)/IN.scale
%   so that the penalty per sample is the full data's (the weights w shrink
%   with the rows), and returns SELECTION_FITS of them. With IN.test (held-
%   out rows per layer) it also scores each fit by their log-likelihood,
%   the held-out rows centred and scaled as the training rows. THREADS > 0
%   sets the BLAS threads (on a worker).
  if threads > 0
    blas_threads(threads);
  end
  opts.Parallel = 1;
  opts.Verbose = false;
  problem = prepare_problem(fn, in.X, opts);
  factor = mean(problem.w) / in.scale;
  heldOut = [];
  if isfield(in, 'test') && ~isempty(in.test)
    K = numel(in.X);
    p = problem.p;
    heldOut = struct('S', zeros(p, p, K), 'n', zeros(1, K));
    for k = 1:K
      train = in.X{k};
      Z = bsxfun(@minus, in.test{k}, mean(train, 1));
      if opts.Standardize
        Z = bsxfun(@rdivide, Z, problem.scale(:, k).');
      end
      heldOut.S(:, :, k) = (Z.' * Z) / size(Z, 1);
      heldOut.n(k) = size(Z, 1);
    end
  end
  out = selection_fits(fn, problem, in.lambda1s * factor, in.lambda2s * factor, opts, heldOut);
end
